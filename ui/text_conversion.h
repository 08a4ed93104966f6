#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace vornquist {

// The core speaks UTF-8 std::string; the widgets speak QString. These convert at that edge.
inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string std_text(const QString& text) {
    return text.toStdString();
}

}  // namespace vornquist
