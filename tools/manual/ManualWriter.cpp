#include "ManualWriter.h"

#include <algorithm>
#include <cctype>

namespace manual {
namespace {

using Options = std::vector<const CLI::Option*>;

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// Named options (--session) and positionals (URL) apart, in the order they were added.
Options Named(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return o->nonpositional(); });
}
Options Positionals(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return !o->nonpositional() && o->get_positional(); });
}

bool TakesValue(const CLI::Option& o) { return o.get_expected_max() > 0; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "--port" or "-v, --verbose-wire"
std::vector<std::string> Names(const CLI::Option& o) {
  std::vector<std::string> names;
  for (const std::string& s : o.get_snames()) names.push_back("-" + s);
  for (const std::string& l : o.get_lnames()) names.push_back("--" + l);
  return names;
}

// The kind of value CLI11 names ("TEXT", "INT"), without the checks it appends.
std::string ValueName(const CLI::Option& o) {
  std::string type = o.get_type_name();
  type = type.substr(0, type.find(':'));
  return type.empty() ? std::string("VALUE") : type;
}

std::string OptionDescription(const CLI::Option& o) {
  std::string text = o.get_description();
  if (!o.get_default_str().empty()) text += " (default: " + o.get_default_str() + ")";
  if (o.get_required()) text += " (required)";
  return text;
}

void RoffOption(std::string& page, const CLI::Option& o) {
  page += ".TP\n";
  std::string head;
  for (const std::string& name : Names(o)) {
    if (!head.empty()) head += ", ";
    head += "\\fB" + RoffText(name) + "\\fR";
  }
  if (TakesValue(o)) head += " \\fI" + RoffText(ValueName(o)) + "\\fR";
  page += head + "\n" + RoffText(OptionDescription(o)) + "\n";
}

void RoffPositional(std::string& page, const CLI::Option& o) {
  page += ".TP\n\\fI" + RoffText(o.get_name(true)) + "\\fR\n" + RoffText(OptionDescription(o)) + "\n";
}

std::string Synopsis(const CLI::App& command) {
  std::string line = "[\\fIOPTIONS\\fR]";
  for (const CLI::Option* p : Positionals(command)) {
    std::string name = "\\fI" + RoffText(p->get_name(true)) + "\\fR";
    if (p->get_expected_max() > 1) name += "\\&...";
    line += " " + (p->get_required() ? name : "[" + name + "]");
  }
  return line;
}

// Single-quoted for the shells: ' becomes '\''.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> OptionWords(const Options& options, bool valuedOnly) {
  std::vector<std::string> words;
  for (const CLI::Option* o : options) {
    if (valuedOnly && !TakesValue(*o)) continue;
    for (const std::string& name : Names(*o)) words.push_back(name);
  }
  return words;
}

void AddOnce(std::vector<std::string>& words, const std::vector<std::string>& more) {
  for (const std::string& w : more)
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
}

// A description inside zsh's [...] or after _describe's colon.
std::string ZshDescription(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The shell function that completes `tool`: "_kpi_sim" for kpi-sim.
std::string FunctionName(const std::string& tool) {
  std::string function = "_";
  for (const char c : tool) function += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return function;
}

// A name or text of a _describe entry NAME:TEXT: only the colon is special there.
std::string DescribeEntry(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ZshSpecs(const Options& options, const std::string& indent, const CLI::Option* skip = nullptr) {
  std::string specs;
  for (const CLI::Option* o : options) {
    if (o == skip) continue;
    const std::vector<std::string> names = Names(*o);
    std::string spec = names.size() > 1 ? "(" + Joined(names) + ")" : "";
    spec += names.size() > 1 ? "{" : "";
    for (std::size_t i = 0; i < names.size(); ++i) spec += (i ? "," : "") + names[i];
    spec += names.size() > 1 ? "}" : "";
    std::string rest = "[" + ZshDescription(o->get_description()) + "]";
    if (TakesValue(*o)) rest += ":" + ZshDescription(Upper(ValueName(*o))) + ":_files";
    // A brace list is expanded by the shell, so only the rest is quoted.
    specs += indent + (names.size() > 1 ? "'" + spec.substr(0, spec.find('{')) + "'" + spec.substr(spec.find('{'))
                                        : Quoted(spec));
    specs += Quoted(rest) + " \\\n";
  }
  return specs;
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string ManPage(const CLI::App& app, const About& about) {
  const std::string& name = app.get_name();
  std::string page;
  page +=
      ".TH " + RoffText(Upper(name)) + " 1 \"\" \"" + RoffText(name + " " + about.version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + RoffText(name) + " \\- " + RoffText(about.summary) + "\n";
  const std::vector<const CLI::App*> commands = Commands(app);
  page += ".SH SYNOPSIS\n.B " + RoffText(name) + "\n";
  page += commands.empty() ? Synopsis(app) + "\n" : "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  page += ".SH DESCRIPTION\n" + RoffText(app.get_description()) + "\n";
  page += commands.empty() ? ".SH OPTIONS\n" : ".SH GLOBAL OPTIONS\n";
  if (!commands.empty() && app.get_fallthrough()) page += "These may be given before or after the command.\n";
  for (const CLI::Option* o : Named(app)) RoffOption(page, *o);
  if (!commands.empty()) {
    page += ".SH COMMANDS\n";
    for (const CLI::App* command : commands) {
      page += ".SS \"" + RoffText(name + " " + command->get_name()) + " " + Synopsis(*command) + "\"\n";
      page += RoffText(command->get_description()) + "\n";
      for (const CLI::Option* p : Positionals(*command)) RoffPositional(page, *p);
      for (const CLI::Option* o : Named(*command))
        if (o != command->get_help_ptr()) RoffOption(page, *o);
    }
  }
  for (const About::Section& section : about.sections) {
    page += ".SH " + RoffText(Upper(section.title)) + "\n";
    for (const auto& [term, text] : section.entries) {
      page += term.empty() ? ".PP\n" : ".TP\n\\fB" + RoffText(term) + "\\fR\n";
      page += RoffText(text) + "\n";
    }
  }
  return page;
}

std::string BashCompletion(const CLI::App& app) {
  const std::string& name = app.get_name();
  const std::string function = FunctionName(name);
  const std::vector<const CLI::App*> commands = Commands(app);
  std::vector<std::string> commandNames, valued = OptionWords(Named(app), true);
  for (const CLI::App* command : commands) {
    commandNames.push_back(command->get_name());
    AddOnce(valued, OptionWords(Named(*command), true));
  }

  std::string s = "# bash completion for " + name + ", written from its parser at build time\n";
  s += function + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
  s += "  local commands=" + Quoted(Joined(commandNames)) + "\n";
  s += "  local global=" + Quoted(Joined(OptionWords(Named(app), false))) + "\n";
  s += "  # An option that takes a value: the value may be a file.\n";
  s += "  case \" " + Joined(valued) + " \" in\n";
  s += "    *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  s += "  esac\n";
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break ;; esac\n";
  s += "  done\n";
  s += "  local words=$global\n";
  if (!commands.empty()) {
    s += "  case $command in\n";
    for (const CLI::App* command : commands)
      s += "    " + command->get_name() + ") words=\"$words \"" + Quoted(Joined(OptionWords(Named(*command), false))) +
           " ;;\n";
    s += "    '') [[ $cur == -* ]] || words=$commands ;;\n";
    s += "  esac\n";
  }
  s += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "}\n";
  s += "complete -o default -F " + function + " " + name + "\n";
  return s;
}

std::string ZshCompletion(const CLI::App& app) {
  const std::string& name = app.get_name();
  const std::string function = FunctionName(name);
  const std::vector<const CLI::App*> commands = Commands(app);
  std::string s = "#compdef " + name + "\n# zsh completion for " + name + ", written from its parser at build time\n";
  s += function + "() {\n";
  s += "  local -a global\n  global=(\n" + ZshSpecs(Named(app), "    ") + "  )\n";
  if (commands.empty()) {
    s += "  _arguments -s $global\n}\n";
  } else {
    s += "  local -a commands\n  commands=(\n";
    for (const CLI::App* command : commands)
      s += "    " + Quoted(DescribeEntry(command->get_name()) + ":" + DescribeEntry(command->get_description())) + "\n";
    s += "  )\n";
    s += "  local curcontext=$curcontext state line\n";
    s += "  _arguments -C $global '1: :->command' '*:: :->arguments' && return\n";
    s += "  case $state in\n";
    s += "    command) _describe -t commands " + Quoted(name + " command") + " commands ;;\n";
    s += "    arguments)\n      case $words[1] in\n";
    for (const CLI::App* command : commands) {
      s += "        " + command->get_name() + ")\n          _arguments $global \\\n";
      // $global already offers --help.
      s += ZshSpecs(Named(*command), "            ", command->get_help_ptr());
      s += "            '*:argument:_files' ;;\n";
    }
    s += "      esac ;;\n  esac\n}\n";
  }
  s += "\n" + function + " \"$@\"\n";
  return s;
}

}  // namespace manual
