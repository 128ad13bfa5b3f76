#pragma once
// The command dispatcher (the one command handler of the desktop seam): finds a command by its
// exact name, reads its arguments in table order, calls the body that its subsystem bound, and
// answers once. Synchronous commands run on the calling user-interface thread; asynchronous ones
// read their arguments on a worker, and the "async, pool" ones run their body on the blocking
// pool. Answers from other threads are posted to the user-interface thread, never waited for.
//
// Each subsystem binds its own bodies from its own folder, e.g.
//   void register_reader_commands(qc::Dispatcher& d) {
//     d.bind("parse_fdx_file", [](qc::App& app, std::string path) -> qc::Reply { ... });
//   }
// The body's parameters after App& are the command's keyed arguments in table order, with the C++
// type of each kind (ArgValue in core/args.h): text std::string, bool bool, u32 std::uint32_t,
// u64 std::uint64_t, opt kinds std::optional<...>, list of text std::vector<std::string>, JSON
// qc::Json, records their struct (a record that a subsystem above the core owns is read by the
// owner's reader, core/args.h). A mismatch is refused when the body is bound.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "platform/platform.h"

namespace qc {

// A body's outcome: the result's JSON form, or one error text.
using Reply = Result<Json>;

// A body's reply from what it computed: the error as it stands, or the value's JSON form.
template <class T, class Form>
Reply reply_with(Result<T> result, Form&& form) {
  if (!result) return std::move(result).take_error();
  return Json(std::forward<Form>(form)(*result));
}

// The form of a value that is its own JSON (a text, a flag, a count).
inline constexpr auto plain_json = [](const auto& value) { return Json(value); };

// A body whose success has no value answers null.
inline Reply reply_null(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

// The outcome of a body whose result is large (the parse answers): the JSON text it wrote
// straight from its records, sent as it stands, or one error text.
struct WrittenJson {
  std::string text;
};
using TextReply = Result<WrittenJson>;

std::string not_built_yet(std::string_view command);  // "command <name> is not built yet"

class Dispatcher {
 public:
  explicit Dispatcher(App& app);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Binds the body of a command. Throws std::logic_error for a name that is not in the table, a
  // command bound twice, or parameters that do not match the table. Bind everything before the
  // first request.
  template <class F>
  void bind(std::string_view name, F&& body) {
    bind_function(name, std::function(std::forward<F>(body)));
  }

  bool is_bound(std::string_view name) const;

  // The command handler: false (nothing answered) when the name is not one of the commands.
  bool handle(platform::CommandRequest&& request);
  platform::CommandHandler handler() {
    return [this](platform::CommandRequest&& r) { return handle(std::move(r)); };
  }

 private:
  using Body = std::function<platform::Answer(App&, std::vector<ArgValue>&)>;

  template <class T, std::size_t I = 0>
  static constexpr std::size_t variant_index() {
    if constexpr (I == std::variant_size_v<ArgValue>) {
      return I;
    } else if constexpr (std::is_same_v<T, std::variant_alternative_t<I, ArgValue>>) {
      return I;
    } else {
      return variant_index<T, I + 1>();
    }
  }

  // A parameter type that ArgValue does not hold is a record owned above the core, carried as a
  // RecordArgument and read by its owner's `read_record_argument`.
  template <class T>
  static constexpr bool owned_record = variant_index<T>() == std::variant_size_v<ArgValue>;
  template <class T>
  using Slot = std::conditional_t<owned_record<T>, std::optional<T>, std::monostate>;

  template <class T>
  static Status read_owned(std::string_view command, const ArgSpec& arg, ArgValue& value, Slot<T>& slot) {
    if constexpr (owned_record<T>) {
      const auto& record = std::get<RecordArgument>(value);
      auto read = read_record_argument(std::type_identity<T>{}, record.value, record.path_form, record.fs);
      if (!read) return fail(argument_error(command, arg.key, read.error()));
      slot = std::move(*read);
    }
    return {};
  }

  template <class T>
  static T&& take(ArgValue& value, Slot<T>& slot) {
    if constexpr (owned_record<T>) {
      return std::move(*slot);
    } else {
      return std::get<T>(std::move(value));
    }
  }

  template <class R, class... A>
  void bind_function(std::string_view name, std::function<R(App&, A...)> body) {
    static_assert(std::is_same_v<R, Reply> || std::is_same_v<R, TextReply>, "a body returns Reply or TextReply");
    const std::size_t index = slot_of(name);
    constexpr std::size_t expected[] = {
        (owned_record<std::decay_t<A>> ? variant_index<RecordArgument>() : variant_index<std::decay_t<A>>())..., 0};
    std::vector<std::size_t> kinds(expected, expected + sizeof...(A));
    check_signature(index, kinds);
    bodies_[index] = [body = std::move(body), index](App& app, std::vector<ArgValue>& values) {
      return call(body, command_table()[index], app, values, std::index_sequence_for<A...>{});
    };
  }

  // The owned records are read first, in table order, and the first refusal is the answer, as an
  // argument error like any other; only then does the body run.
  template <class R, class... A, std::size_t... I>
  static platform::Answer call(const std::function<R(App&, A...)>& body, [[maybe_unused]] const CommandSpec& desc,
                               App& app, [[maybe_unused]] std::vector<ArgValue>& values, std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<Slot<std::decay_t<A>>...> slots;
    Status read;
    [[maybe_unused]] const auto keep_first = [&](Status next) {
      if (read) read = std::move(next);
    };
    (keep_first(read_owned<std::decay_t<A>>(desc.name, desc.args[I], values[I], std::get<I>(slots))), ...);
    if (!read) return platform::Answer::failure(std::move(read).error());
    return answer_of(body(app, take<std::decay_t<A>>(values[I], std::get<I>(slots))...));
  }

  std::size_t slot_of(std::string_view name) const;
  void check_signature(std::size_t index, const std::vector<std::size_t>& kinds) const;

  platform::Answer call_body(std::size_t index, std::vector<ArgValue>& values);
  void answer_on_ui(platform::Responder respond, platform::Answer answer);

  App& app_;
  std::vector<Body> bodies_;
};

// What an answer carries for a body's outcome: a result that cannot be written answers the
// writer's message; an error text is made valid UTF-8 so that it can always be delivered.
platform::Answer answer_of(Reply reply);
platform::Answer answer_of(TextReply reply);

}  // namespace qc
