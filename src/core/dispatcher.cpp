/*
 * Turns a named request into one answer by using a command's row number in the table as its slot
 * in bodies_. Binding checks the slot and the parameter kinds, and handling finds the row, reads
 * the arguments and runs the bound body. A Sync command does all of this before handle returns,
 * while the others capture the row number in pool tasks and post their answer back to the
 * user-interface thread. Those tasks also capture this, so the dispatcher must outlive them.
 */
#include "core/dispatcher.h"

#include "common/panic.h"
#include "common/utf8.h"
#include "core/json_write.h"

namespace qc {

namespace {

// Quotes and backslashes in the message are escaped: for task x and the message a"b the result is
// task x panicked with message "a\"b". A null message leaves that part out.
std::string panic_text(std::string_view task, const char* what) {
  std::string out = "task ";
  out += task;
  out += " panicked";
  if (what) {
    out += " with message \"";
    for (const char* p = what; *p; ++p) {
      if (*p == '"' || *p == '\\') out += '\\';
      out += *p;
    }
    out += '"';
  }
  return out;
}

}  // namespace

std::string not_built_yet(std::string_view command) { return "command " + std::string(command) + " is not built yet"; }

platform::Answer answer_of(Reply reply) {
  if (!reply) return platform::Answer::failure(utf8_lossy(reply.error()));
  // The check that the answer can be written is its one write; the text goes to the channel.
  auto written = write_json(*reply);
  if (!written) return platform::Answer::failure(written.error());
  return platform::Answer::written(std::move(*reply), std::move(*written));
}

platform::Answer answer_of(TextReply reply) {
  if (!reply) return platform::Answer::failure(utf8_lossy(reply.error()));
  return platform::Answer::success_text(std::move(reply->text));
}

Dispatcher::Dispatcher(App& app) : app_(app), bodies_(command_table().size()) {}

std::size_t Dispatcher::slot_of(std::string_view name) const {
  const CommandSpec* desc = find_command(name);
  if (!desc) throw std::logic_error("no command named " + std::string(name));
  // The lookup must point into the table itself for this subtraction to give a row number; the
  // third row gives 2.
  return static_cast<std::size_t>(desc - command_table().data());
}

void Dispatcher::check_signature(std::size_t index, const std::vector<std::size_t>& kinds) const {
  const CommandSpec& desc = command_table()[index];
  if (bodies_[index]) throw std::logic_error("command " + std::string(desc.name) + " is bound twice");
  bool match = kinds.size() == desc.args.size();
  // Comparing the counts first keeps args[i] in range, and the loop stops at the first kind that
  // differs.
  for (std::size_t i = 0; match && i < kinds.size(); ++i) match = kinds[i] == arg_index(desc.args[i].kind);
  if (!match) {
    throw std::logic_error("the body of " + std::string(desc.name) +
                           " does not take the command's arguments in table order");
  }
}

bool Dispatcher::is_bound(std::string_view name) const {
  const CommandSpec* desc = find_command(name);
  return desc && bodies_[static_cast<std::size_t>(desc - command_table().data())];
}

platform::Answer Dispatcher::call_body(std::size_t index, std::vector<ArgValue>& values) {
  const CommandSpec& desc = command_table()[index];
  // Calling an empty std::function would throw, so an unbound command gets its own error text
  // here.
  if (!bodies_[index]) return platform::Answer::failure(not_built_yet(desc.name));
  // No exception crosses the command boundary: a body that throws is a failed task. Locks it
  // held are poisoned by then.
  try {
    return bodies_[index](app_, values);
  } catch (const std::exception& e) {
    report_current_panic();
    app_.report_panic(desc.name, e.what());
    return platform::Answer::failure(panic_text(desc.name, e.what()));
  } catch (...) {
    report_current_panic();
    app_.report_panic(desc.name, "");
    return platform::Answer::failure(panic_text(desc.name, nullptr));
  }
}

void Dispatcher::answer_on_ui(platform::Responder respond, platform::Answer answer) {
  app_.platform().post_to_ui(
      [respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
}

// Nothing is moved out of the request before the name is found, so on false the caller still holds
// it whole.
bool Dispatcher::handle(platform::CommandRequest&& request) {
  const CommandSpec* desc = find_command(request.name);
  if (!desc) return false;
  const std::size_t index = static_cast<std::size_t>(desc - command_table().data());

  if (desc->shape == Shape::Sync) {
    auto values = read_arguments(*desc, request.args, request.raw_body, app_.env().fs);
    // Arguments that cannot be read answer with their error, and the body never runs.
    auto answer = values ? call_body(index, *values) : platform::Answer::failure(values.error());
    request.respond(std::move(answer));
    return true;
  }

  const bool pool = desc->shape == Shape::AsyncPool;
  app_.runtime().workers.spawn([this, index, pool, request = std::move(request)]() mutable {
    const CommandSpec& s = command_table()[index];
    auto values = read_arguments(s, request.args, request.raw_body, app_.env().fs);
    if (!values) {
      answer_on_ui(std::move(request.respond), platform::Answer::failure(values.error()));
      return;
    }
    if (!pool) {
      answer_on_ui(std::move(request.respond), call_body(index, *values));
      return;
    }
    // Only the values and the responder move on to the blocking pool, which leaves the worker free
    // while the body runs.
    app_.runtime().blocking.spawn(
        [this, index, values = std::move(*values), respond = std::move(request.respond)]() mutable {
          answer_on_ui(std::move(respond), call_body(index, values));
        });
  });
  // True means the request was accepted; its answer may still be pending.
  return true;
}

}  // namespace qc
