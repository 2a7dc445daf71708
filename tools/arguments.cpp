/*
 * Registers a command's options loosely with CLI11, which then just stores words, and judges those
 * words later, when the command calls Get on an option. The constructors give CLI11 references to
 * members of the option objects, so these must stay in place until the parse is over; Arguments
 * builds them inside deques for that reason. Get turns a missing, repeated or empty value into a
 * UsageError that starts with the option's name. Words that no option took go through
 * RefuseLeftovers, and errors CLI11 still raises itself are reworded by ParseErrorText.
 */
#include "tools/arguments.h"

#include <regex>

#include "tools/errors.h"

namespace lvtool {

namespace {

// Every option takes zero or one word per appearance and keeps them all:
// a missing value and a repeat are then the tool's to judge, not CLI11's.
void Permissive(CLI::Option* option, const std::string& typeName) {
  // With allow_extra_args(false) one appearance takes at most one word: in "--bios a b" the b is
  // left for a positional argument or for RefuseLeftovers.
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
  // Checked before emptiness, so a bare --vbe followed by "--vbe on" is reported as given 2 times,
  // not as lacking a value.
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

// One appearance without a value refuses the whole list; an option that was never given yields an
// empty vector.
std::vector<std::string> RepeatedOption::Get() const {
  for (const std::string& value : values_) {
    if (value.empty()) {
      throw UsageError(name_ + ": needs a value (" + name_ + " " + typeName_ + ")");
    }
  }
  return values_;
}

FlagOption::FlagOption(CLI::App& command, const std::string& name, const std::string& help) : name_(name) {
  // --json=no would otherwise turn the switch off, and --json=x be CLI11's
  // to complain about.
  command.add_flag(name, count_, help)->disable_flag_override();
}

// CLI11 adds up the appearances in count_, so "--json --json" makes it 2 and throws here, while
// Given() still answers true.
bool FlagOption::Get() const {
  if (count_ > 1) {
    throw UsageError(name_ + ": given " + std::to_string(count_) + " times; give it once");
  }
  return count_ > 0;
}

PositionalArgument::PositionalArgument(CLI::App& command, const std::string& name, const std::string& help)
    : name_(name) {
  // One word; a second is left over, for RefuseLeftovers to refuse.
  option_ = command.add_option(name, value_, help)->type_name("");
}

std::optional<std::string> PositionalArgument::Get() const {
  // value_ is an empty string both when the word is absent and when it was given as "", so the
  // option's count has to tell the two apart.
  if (option_->count() == 0) {
    return std::nullopt;
  }
  if (value_.empty()) {
    throw UsageError(name_ + ": an empty name");
  }
  return value_;
}

// Growing a deque at its end leaves the existing elements where they are, so the returned
// reference and the addresses CLI11 holds survive later declarations.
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

// The lvtool:: is needed: unqualified, the name would find this member, which takes no arguments.
void Arguments::RefuseLeftovers() const { lvtool::RefuseLeftovers(command_, command_.get_name()); }

void RefuseLeftovers(const CLI::App& command, const std::string& commandName, const std::string& commands) {
  std::vector<std::string> left = command.remaining();
  if (left.empty()) {
    return;
  }
  const std::string& first = left.front();
  // A lone "-" counts as a plain word. For an option, the part from "=" on is dropped: "--foo=1"
  // is reported as "--foo".
  if (first.size() > 1 && first[0] == '-') {
    std::string option = first.substr(0, first.find('='));
    throw UsageError(option + ": not an option of " + (commandName.empty() ? "legacy-video" : commandName) + " (" +
                     SeeHelp(commandName) + ")");
  }
  if (commandName.empty()) {
    throw UsageError("\"" + first + "\": not a command (" + commands + "; " + SeeHelp(commandName) + ")");
  }
  throw UsageError("\"" + first + "\": unexpected; " + commandName + " takes no such word (" + SeeHelp(commandName) +
                   ")");
}

std::string ParseErrorText(const CLI::ParseError& error, const CLI::App* command) {
  // CLI11's messages name the option (with or without its dashes); the
  // rest of their words stay out.
  static const std::regex kWord(R"([A-Za-z][A-Za-z0-9-]*)");
  // CLI11's message is searched for the first word that, with "--" put before it, is an option of
  // the command. The pattern starts at a letter, so "--json" and "json" both match as "json". With
  // a null command nothing can match, and the general message is returned.
  const std::string what = error.what();
  const std::string commandName = command != nullptr ? command->get_name() : "";
  std::string named;
  for (auto word = std::sregex_iterator(what.begin(), what.end(), kWord);
       word != std::sregex_iterator() && named.empty(); ++word) {
    const std::string option = "--" + word->str();
    if (command != nullptr && command->get_option_no_throw(option) != nullptr) {
      named = option;
    }
  }
  if (named.empty()) {
    return "the command line cannot be understood (" + SeeHelp(commandName) + ")";
  }
  // This leans on the wording of CLI11's error for a value given to a switch; with another wording
  // the text falls back to "cannot be understood".
  const bool flagWithValue = what.find("flag override") != std::string::npos;
  return named + (flagWithValue ? ": takes no value" : ": cannot be understood") + " (" + SeeHelp(commandName) + ")";
}

}  // namespace lvtool
