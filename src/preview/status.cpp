// Live preview's record of reloads and standing load errors.
#include "preview/preview.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <deque>

namespace {

// Events and standing errors are held apart, so an error outlives its event when newer events push
// that one out.
struct StatusRecord {
    std::deque<PrvEvent> events;  // newest last, at most PRV_STATUS_KEPT
    std::vector<PrvEvent> errors; // standing errors, one per file, oldest first
};
StatusRecord status;

void remember(PrvEvent event) {
    status.events.push_back(std::move(event));
    while (status.events.size() > PRV_STATUS_KEPT)
        status.events.pop_front();
}

// Matches the exact string, so a file must be reported under the same name when it fails and when
// it loads again.
void drop_error(const std::string& file) {
    status.errors.erase(std::remove_if(status.errors.begin(), status.errors.end(),
                                       [&](const PrvEvent& e) { return e.file == file; }),
                        status.errors.end());
}

} // namespace

void prv_status_reloaded(const std::string& file, uint32_t now_ms, uint32_t demo_time) {
    drop_error(file);
    remember({file, true, {}, now_ms, demo_time});
}

void prv_status_failed(const std::string& file, const LoadError& error, uint32_t now_ms,
                       uint32_t demo_time) {
    LoadError shown = error;
    if (shown.file.empty()) shown.file = file;
    // The event is keyed by `file` even when the message names another file from the error, so a
    // good load of `file` clears it.
    PrvEvent event{file, false, shown.message(), now_ms, demo_time};
    // Dropping first keeps one error per file and moves a repeated failure to the back, where the
    // error line looks.
    drop_error(file);
    status.errors.push_back(event);
    remember(std::move(event));
}

std::vector<PrvEvent> prv_status_errors() {
    return status.errors;
}

std::string prv_status_error_line() {
    if (status.errors.empty()) return {};
    std::string line = status.errors.back().message;
    if (status.errors.size() > 1)
        line += "  (+" + std::to_string(status.errors.size() - 1) + " MORE)";
    return line;
}

std::vector<PrvEvent> prv_status_recent(uint32_t now_ms, uint32_t window_ms) {
    std::vector<PrvEvent> recent;
    // With at_ms 4294967290 and now_ms 10 the difference is 16; an event stamped just after now_ms
    // gives a huge one and is normally left out.
    for (const PrvEvent& event : status.events)
        if (now_ms - event.at_ms <= window_ms)
            recent.push_back(event); // unsigned: wraps like the clock
    return recent;
}

void prv_status_clear() {
    status.events.clear();
    status.errors.clear();
}
