#pragma once
// Clean-up requests that AI coding agents left through the agent-protocol server become an
// "agent" offer the user decides on. One thread looks into the data folder's `requests` folder
// every 5 s; when requests wait and nothing stands in the way (another kind of offer, a job, a
// preview younger than 5 minutes, a take less than a minute ago) it takes them, scans without
// the user, keeps the requested items the new report still lists and leaves them as the
// pending offer with the event "offer-ready" and, at most every 10 minutes, a notification.
// Nothing is cleaned here.
//
// While requests are not allowed (the organisation forbids them, onboarding is not finished,
// no folder is chosen) or the settings could not be read, every waiting request is removed
// unread at the next look.
//
// The agents' `client` names are their own claim and are passed on as plain text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/desktop/offer.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/requests.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::agent_requests {

inline constexpr std::chrono::milliseconds kPoll{5'000};
// Least time between two takes, and between two notifications.
inline constexpr std::int64_t kTakeSpacingMs = 60'000;
inline constexpr std::int64_t kNoticeSpacingMs = 600'000;
// An open preview younger than this holds the requests back.
inline constexpr std::chrono::seconds kPreviewAge{300};

// What the intake can be told; the defaults are the program's.
struct Seams {
  std::chrono::milliseconds poll = kPoll;
  std::function<std::int64_t()> now_ms;  // wall clock; default time::now_ms
  // The language of the notification for the copied settings; default background::ui_language.
  std::function<std::string(const Settings&)> language;
  // Runs after the requests were taken, just before the scan; tests start a job there.
  std::function<void()> before_scan;
};

// Whether the `requests` folder of `data_dir` holds an entry whose name does not begin with
// ".". An unreadable or missing folder holds none.
bool waiting(const std::filesystem::path& data_dir);

// The offer's label: the distinct `client` names of `requests`, in byte order, joined by ", ".
std::string label_of(const std::vector<ops::requests::Request>& requests);

// The "agent" offer of the paths `asked` (in order) against `report`: each path found among the
// report's artifacts, scratch and caches (in that order, component by component) goes to
// `paths`, else one found among its worktrees to `worktrees`, each once; the bytes of an item
// are added only when it is newly added, a worktree's only when the report knows them. None
// when nothing was found. `at_ms` is `now_ms`, `scan_at_ms` the report's. Pure.
std::optional<Offer> offer_of(const std::vector<std::filesystem::path>& asked, const scan::ScanReport& report,
                              std::string label, std::int64_t now_ms);

// One look at the requests folder with the times of the last take and the last notification,
// both updated in place. Discards waiting requests while they are not allowed; else takes them,
// scans (unattended) and leaves the offer, the event and maybe a notification, when nothing
// stands in the way. Never fails: what can't be done is left for a later look. Blocks during
// the scan; meant for the intake thread.
void check(shell::App& app, std::int64_t& last_take, std::int64_t& last_notice, const Seams& seams = {});

// Starts the intake thread and returns at once: wait `seams.poll`, then `check`, forever. The
// two times start at 0. The thread is detached and uses `app` until the process ends.
void start(shell::App& app, Seams seams = {});

// The same thread for an application that ends before the process: it stops at its next wait
// once asked, and the thread's destructor asks and waits for it.
std::jthread launch(shell::App& app, Seams seams = {});

}  // namespace quorvel::desktop::agent_requests
