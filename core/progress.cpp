/*
 * Turns a progress report into one line of text, with the stage choosing the label and the numbers
 * passed through unchecked.
 */
#include "core/progress.h"

namespace vornquist {

std::string progress_text(const Progress& progress) {
    const std::string position = std::to_string(progress.position);
    const std::string total = std::to_string(progress.total);
    switch (progress.stage) {
        case Stage::mapping:
            return "Mapping: " + position + " of at most " + total + " addresses";
        case Stage::scraping:
            return "Scraping: " + position + " of " + total;
        case Stage::ai_cleaning:
            return "AI cleaning: " + position + " of " + total;
        case Stage::images:
            return "Images: " + position + " of " + total;
    }
    // Reached only by a value outside the named stages; without a default case, compilers can warn
    // when a new stage is not handled.
    return position + " of " + total;
}

}  // namespace vornquist
