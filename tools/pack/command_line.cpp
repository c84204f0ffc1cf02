/*
 * Sorts a command's arguments in one pass from left to right, with the caller's specs deciding
 * which options consume a value. The first mistake ends the pass and returns its message, so the
 * result then holds only what was read before it. Value looks up what the pass stored.
 */
#include "tools/pack/command_line.h"

#include <algorithm>

#include "platform/usage_error.h"

namespace pack {

std::string ParsedCommandLine::Value(const std::string& option) const {
    const auto it = options.find(option);
    return it == options.end() || it->second.empty() ? std::string() : it->second.back();
}

std::string ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<OptionSpec>& specs, ParsedCommandLine& parsed) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty string are too short to be options and count as plain arguments.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.arguments.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Reading goes on after this, so a later mistake is still returned although help is set.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto spec = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return name == s.name; });
        if (spec == specs.end()) {
            std::vector<std::string> known = {"--help"};
            for (const OptionSpec& s : specs) known.push_back(s.name);
            return platform::UnknownOptionMessage(name, known);
        }
        std::string value;
        if (!spec->takesValue) {
            if (equals != std::string::npos) return "option '" + name + "' takes no value";
        } else if (equals != std::string::npos) {
            // "--out=" gives an empty value, not the "needs a value" message.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--out --quiet" stores "--quiet"
            // as the value.
            value = args[++i];
        } else {
            return "option '" + name + "' needs a value";
        }
        auto& values = parsed.options[name];
        if (!values.empty() && !spec->repeatable) {
            // A flag given twice means the same; a value given twice is a mistake to point out.
            if (!spec->takesValue) continue;
            return "option '" + name + "' given twice";
        }
        // A flag stores "" here, which makes its list non-empty, so a repeat is noticed above.
        values.push_back(value);
    }
    return {};
}

}  // namespace pack
