// What a browser driver answers to a command: the first byte picks the HTTP status, the rest is the
// answer's body. A driver is a program of its own, which a page can crash or confuse; whatever it sends
// is either a value or a clear failure.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/json.h"
#include "fuzz/fuzz_property.h"
#include "fetch/webdriver.h"

namespace {

using vornquist::fuzz::require;

constexpr long STATUSES[] = {200, 200, 200, 200, 400, 404, 500, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const long status = STATUSES[data[0] % std::size(STATUSES)];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    vornquist::Json value;
    try {
        value = vornquist::answer_value(status, body);
    } catch (const std::runtime_error& failure) {
        require(*failure.what() != '\0', "a refused answer says why");
        return 0;
    }
    require(status == 200, "only a successful status gives a value");
    try {
        for (const vornquist::WebElement& element : vornquist::element_references(value)) {
            (void)element;
        }
    } catch (const std::runtime_error& failure) {
        require(*failure.what() != '\0', "a value that is no element list says why");
    }
    // Script results are written into logs and documents as they are.
    (void)value.dump(-1, ' ', false, vornquist::Json::error_handler_t::replace);
    return 0;
}
