#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "app/terminal_text.h"

namespace vornquist {

namespace {

// "0:07", "12:31", "1:02:09".
std::string clock_text(ProgressLine::Clock::duration duration) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    char text[32];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds % 60);
    }
    return text;
}

void write_all(int descriptor, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written <= 0) {
            return;  // a terminal that went away takes no progress line; the run goes on
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

ProgressLine::ProgressLine(int descriptor)
    : descriptor_(descriptor), enabled_(isatty(descriptor) == 1), run_start_(Clock::now()) {}

std::string ProgressLine::text(const Progress& progress, Clock::duration elapsed,
                               Clock::duration stage_elapsed) {
    std::string line = progress_text(progress) + " | " + clock_text(elapsed) + " elapsed";
    if (progress.open_ended()) {
        return line;
    }
    // Item `position` is under way, so one fewer is finished.
    const std::size_t finished = progress.position > 0 ? progress.position - 1 : 0;
    if (finished == 0 || finished >= progress.total) {
        return line;
    }
    const auto left =
        stage_elapsed / static_cast<long long>(finished) * static_cast<long long>(progress.total - finished);
    return line + " | about " + clock_text(left) + " left";
}

void ProgressLine::update(const Progress& progress, Clock::time_point now) {
    if (!last_ || last_->stage != progress.stage) {
        stage_start_ = now;
    }
    last_ = progress;
    tick(now);
}

void ProgressLine::tick(Clock::time_point now) {
    if (enabled_ && last_) {
        draw(text(*last_, now - run_start_, now - stage_start_));
    }
}

void ProgressLine::clear() {
    if (enabled_ && visible_) {
        write_all(descriptor_, "\r\033[K");
        visible_ = false;
    }
}

void ProgressLine::draw(const std::string& text) {
    // A line longer than the terminal would wrap, and the carriage return would then redraw only its
    // last part: cut it to the width. The text is ASCII but for the stage names, which are too; it passes
    // the log lines' filter all the same, so that nothing drawn here can steer the terminal.
    std::string shown = terminal_text(text);
    winsize size{};
    if (ioctl(descriptor_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && shown.size() >= size.ws_col) {
        shown.resize(size.ws_col - 1);
    }
    write_all(descriptor_, "\r" + shown + "\033[K");
    visible_ = true;
}

}  // namespace vornquist
