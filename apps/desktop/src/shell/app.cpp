#include "quorvel/desktop/shell/app.h"

#include <nlohmann/json.hpp>

#include "quorvel/desktop/app_state.h"

namespace quorvel::desktop::shell {

App::App(AppConfig config, std::unique_ptr<runtime::Runtime> runtime)
    : config_(std::move(config)), runtime_(std::move(runtime)) {
  if (!runtime_) runtime_ = std::make_unique<runtime::Runtime>();
  events_->app_ = this;
}

// The run-time goes first: its destructor waits for running tasks, which may still read the
// state or post to the main loop.
App::~App() {
  close_events();
  runtime_.reset();
}

// Waits for a send in progress; later ones are dropped.
void App::close_events() {
  std::lock_guard lock(events_->mutex_);
  events_->app_ = nullptr;
}

void EventLine::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  if (app_) app_->emit(event, std::move(payload));
}

void EventLine::emit_to(std::string_view label, std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  if (app_) app_->emit_to(label, event, std::move(payload));
}

void EventLine::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  if (app_) app_->notify(title, body);
}

void App::manage(std::shared_ptr<AppState> state) { std::atomic_store(&state_, std::move(state)); }

std::shared_ptr<AppState> App::state() const { return std::atomic_load(&state_); }

void App::on_focus_lost(std::string label, std::function<void()> rule) {
  focus_rules_.insert_or_assign(std::move(label), std::move(rule));
}

void App::focus_lost(std::string_view label) const {
  auto it = focus_rules_.find(label);
  if (it == focus_rules_.end()) return;
  // A copy: the rule may set another rule for its own window.
  auto rule = it->second;
  rule();
}

bool is_json_text(std::string_view payload) { return nlohmann::json::accept(payload.begin(), payload.end()); }

}  // namespace quorvel::desktop::shell
