// The tool's options on top of CLI11. CLI11 only collects the words of the
// command line; every check and every message is the tool's own, so that
// bad input gets one line naming the argument in the tool's words, whatever
// the mistake: a value missing, an option given twice, an unknown option,
// a word nothing expects.
//
// A command declares its options through one Arguments object, which keeps
// them at fixed addresses (CLI11 writes into them while it parses); once
// the command line is parsed, each option hands out its value, throwing
// UsageError for a value the option cannot take.
#pragma once

#include <CLI/CLI.hpp>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lvtool {

// --name VALUE, given at most once.
class ValueOption {
 public:
  ValueOption(CLI::App& command, const std::string& name, const std::string& help, const std::string& typeName);
  ValueOption(const ValueOption&) = delete;
  ValueOption& operator=(const ValueOption&) = delete;

  // The value; nothing when the option is absent. Throws UsageError when
  // it is given without a value or more than once.
  std::optional<std::string> Get() const;
  bool Given() const { return !values_.empty(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string typeName_;
  std::vector<std::string> values_;  // one per time given; "" when given without a value
};

// --name VALUE, any number of times; the values in the order given.
class RepeatedOption {
 public:
  RepeatedOption(CLI::App& command, const std::string& name, const std::string& help, const std::string& typeName);
  RepeatedOption(const RepeatedOption&) = delete;
  RepeatedOption& operator=(const RepeatedOption&) = delete;

  // Throws UsageError when one of them was given without a value.
  std::vector<std::string> Get() const;

 private:
  std::string name_;
  std::string typeName_;
  std::vector<std::string> values_;
};

// --name, a switch, given at most once.
class FlagOption {
 public:
  FlagOption(CLI::App& command, const std::string& name, const std::string& help);
  FlagOption(const FlagOption&) = delete;
  FlagOption& operator=(const FlagOption&) = delete;

  // Whether it is on. Throws UsageError when it is given more than once.
  bool Get() const;
  // Whether it was given at all; never throws (for --json, whose report
  // goes out also when the command line is refused).
  bool Given() const { return count_ > 0; }

 private:
  std::string name_;
  int64_t count_ = 0;
};

// A word without an option name before it, at most once.
class PositionalArgument {
 public:
  PositionalArgument(CLI::App& command, const std::string& name, const std::string& help);
  PositionalArgument(const PositionalArgument&) = delete;
  PositionalArgument& operator=(const PositionalArgument&) = delete;

  // Throws UsageError for an empty word.
  std::optional<std::string> Get() const;

 private:
  std::string name_;
  std::string value_;
  CLI::Option* option_ = nullptr;
};

// The options of one command.
class Arguments {
 public:
  explicit Arguments(CLI::App& command) : command_(command) {}
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  const ValueOption& Value(const std::string& name, const std::string& help, const std::string& typeName);
  const RepeatedOption& Repeated(const std::string& name, const std::string& help, const std::string& typeName);
  const FlagOption& Flag(const std::string& name, const std::string& help);
  const PositionalArgument& Positional(const std::string& name, const std::string& help);

  CLI::App& Command() { return command_; }

  // The words left over (RefuseLeftovers) are refused by the command
  // itself, inside its reporting (so that --json reports them too), not
  // before the command runs.
  void CommandRefusesLeftovers() { commandRefusesLeftovers_ = true; }
  bool CommandRefusesLeftovers() const { return commandRefusesLeftovers_; }
  // Throws UsageError naming the first word left over.
  void RefuseLeftovers() const;

 private:
  CLI::App& command_;
  bool commandRefusesLeftovers_ = false;
  std::deque<ValueOption> values_;
  std::deque<RepeatedOption> repeated_;
  std::deque<FlagOption> flags_;
  std::deque<PositionalArgument> positionals_;
};

// The words CLI11 left over for `command` (unknown options, words nothing
// takes): throws UsageError naming the first of them. `commandName` is
// empty for the tool itself, whose leftovers are unknown commands (the
// known ones are `commands`, "run, modes or probe").
void RefuseLeftovers(const CLI::App& command, const std::string& commandName, const std::string& commands = "");

// A CLI11 parse error in the tool's words, naming the option of `command`
// (null: the tool itself) that CLI11 names. The options above leave CLI11
// few errors of its own (a value given to a switch); this is for those.
std::string ParseErrorText(const CLI::ParseError& error, const CLI::App* command);

}  // namespace lvtool
