#include "tools/arguments.h"

#include "tools/errors.h"

namespace lvtool {

namespace {

// Every option takes zero or one word per appearance and keeps them all:
// a missing value and a repeat are then the tool's to judge, not CLI11's.
void Permissive(CLI::Option* option, const std::string& typeName) {
  option->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  option->type_name(typeName);
}

std::string SeeHelp(const std::string& commandName) {
  return commandName.empty() ? "see legacy-video --help" : "see legacy-video " + commandName + " --help";
}

}  // namespace

ValueOption::ValueOption(CLI::App& command, const std::string& name, const std::string& help,
                         const std::string& typeName)
    : name_(name), typeName_(typeName) {
  Permissive(command.add_option(name, values_, help), typeName);
}

std::optional<std::string> ValueOption::Get() const {
  if (values_.empty()) {
    return std::nullopt;
  }
  if (values_.size() > 1) {
    throw UsageError(name_ + ": given " + std::to_string(values_.size()) + " times; give it once");
  }
  if (values_.front().empty()) {
    throw UsageError(name_ + ": needs a value (" + name_ + " " + typeName_ + ")");
  }
  return values_.front();
}

RepeatedOption::RepeatedOption(CLI::App& command, const std::string& name, const std::string& help,
                               const std::string& typeName)
    : name_(name), typeName_(typeName) {
  Permissive(command.add_option(name, values_, help), typeName);
}

std::vector<std::string> RepeatedOption::Get() const {
  for (const std::string& value : values_) {
    if (value.empty()) {
      throw UsageError(name_ + ": needs a value (" + name_ + " " + typeName_ + ")");
    }
  }
  return values_;
}

FlagOption::FlagOption(CLI::App& command, const std::string& name, const std::string& help) {
  command.add_flag(name, count_, help);
}

PositionalArgument::PositionalArgument(CLI::App& command, const std::string& name, const std::string& help)
    : name_(name) {
  // Any number of words land here, so that a second one is the tool's to
  // refuse.
  command.add_option(name, values_, help)->expected(0, -1)->type_name(name);
}

std::optional<std::string> PositionalArgument::Get() const {
  if (values_.size() > 1) {
    throw UsageError("\"" + values_[1] + "\": unexpected; only one " + name_ + " is taken");
  }
  if (values_.empty()) {
    return std::nullopt;
  }
  if (values_.front().empty()) {
    throw UsageError(name_ + ": an empty name");
  }
  return values_.front();
}

const ValueOption& Arguments::Value(const std::string& name, const std::string& help, const std::string& typeName) {
  return values_.emplace_back(command_, name, help, typeName);
}

const RepeatedOption& Arguments::Repeated(const std::string& name, const std::string& help,
                                          const std::string& typeName) {
  return repeated_.emplace_back(command_, name, help, typeName);
}

const FlagOption& Arguments::Flag(const std::string& name, const std::string& help) {
  return flags_.emplace_back(command_, name, help);
}

const PositionalArgument& Arguments::Positional(const std::string& name, const std::string& help) {
  return positionals_.emplace_back(command_, name, help);
}

void Arguments::RefuseLeftovers() const { lvtool::RefuseLeftovers(command_, command_.get_name()); }

void RefuseLeftovers(const CLI::App& command, const std::string& commandName, const std::string& commands) {
  std::vector<std::string> left = command.remaining();
  if (left.empty()) {
    return;
  }
  const std::string& first = left.front();
  if (first.size() > 1 && first[0] == '-') {
    std::string option = first.substr(0, first.find('='));
    throw UsageError(option + ": not an option of " + (commandName.empty() ? "legacy-video" : commandName) + " (" +
                     SeeHelp(commandName) + ")");
  }
  if (commandName.empty()) {
    throw UsageError("\"" + first + "\": not a command (" + commands + "; " + SeeHelp(commandName) + ")");
  }
  throw UsageError("\"" + first + "\": unexpected; " + commandName + " takes no such word (" +
                   SeeHelp(commandName) + ")");
}

std::string ParseErrorText(const CLI::ParseError& error, const std::string& commandName) {
  // CLI11 starts most of its messages with the option's name.
  std::string what = error.what();
  std::string named;
  if (!what.empty() && what[0] == '-') {
    named = what.substr(0, what.find_first_of(": "));
  }
  return (named.empty() ? std::string("the command line") : named) + ": cannot be understood (" +
         SeeHelp(commandName) + ")";
}

}  // namespace lvtool
