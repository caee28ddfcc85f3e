// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/CommandLine.h"

#include "link/simulated/SimulatedBox.h"
#include "settings/FileName.h"
#include "link/TextCase.h"

#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <string_view>

namespace tervu::program {

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
bool TakesValue(const std::string& name)
{
    // Each name here needs a branch in ParseCommandLine, and a branch that dereferences value
    // needs its name here, since the value's presence is guaranteed by this list alone. --simulate
    // stays out because its value is optional.
    return name == "--settings" || name == "--port" || name == "--record" || name == "--interval"
           || name == "--output" || name == "--adapter" || name == "--view" || name == "--from" || name == "--to"
           || name == "--channels" || name == "--png" || name == "--pdf";
}

// The arguments are UTF-8 (program/Arguments.h); file names keep their
// bytes (settings/FileName.h).
QString Q(const std::string& s)
{
    // Bytes that are not UTF-8 become replacement characters, so the result suits messages and
    // pattern matching but does not lead back to the original bytes.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// What --adapter takes, as its error lists it: every kind with its aliases.
std::string AdapterKindsInFull()
{
    // Read from AdapterRules, so that a kind added to the table appears in the error by itself.
    std::string text = "auto";
    for (const link::AdapterRule& rule : link::AdapterRules) {
        text += ", " + std::string(rule.Name);
        for (const std::string_view alias : rule.Aliases)
            text += " (or " + std::string(alias) + ")";
        if (!rule.BitBangName.empty())
            text += ", " + std::string(rule.BitBangName);
    }
    return text;
}

// Why KIND:MS is refused where KIND itself is known; empty otherwise.
std::string WhyNoWait(std::string_view text)
{
    const std::size_t colon = text.find(':');
    // Without a colon no MS was given, so there is nothing to explain and the caller uses its
    // general message.
    if (colon == std::string_view::npos)
        return {};
    std::string_view name = text.substr(0, colon);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    // Bit-bang names are compared here because the lookup by KindFromName below would find nothing
    // for them; a name it does know is left to that lookup.
    for (const link::AdapterRule& rule : link::AdapterRules)
        if (!rule.BitBangName.empty() && link::KindFromName(name) == std::nullopt
            && link::Upper(name) == link::Upper(rule.BitBangName))
            return std::string(rule.BitBangName) + " takes no MS: the chip reads CTS in step with its own clock";
    const std::optional<link::AdapterKind> kind = link::KindFromName(name);
    if (!kind)
        return {};
    const link::AdapterRule& rule = link::RuleFor(*kind);
    // A kind that does not open gets its own reason, since a corrected MS would not help.
    if (!rule.Opens)
        return std::string(rule.Name) + " takes no MS: it is refused whatever the wait, its driver "
            + std::string(rule.Refused.Short);
    // What is left is a known kind that opens, so the text speaks of MS. Whether MS is really
    // wrong is not checked here; ParseCommandLine uses the answer only when the whole choice
    // failed to parse.
    return "MS is a whole number of milliseconds from 0 to 1000";
}

// The --help paragraph on --adapter's kinds, wrapped to the help's text
// column.
std::string AdapterKindsHelp()
{
    std::string text;
    for (const link::AdapterRule& rule : link::AdapterRules) {
        text += std::string(text.empty() ? "" : ", ") + std::string(rule.Name);
        if (!rule.BitBangName.empty())
            text += ", " + std::string(rule.BitBangName);
        if (!rule.Opens)
            text += " (refused)";
    }
    text += " or auto; KIND:MS waits MS before each status read, e.g. COM2=usb:4";

    // The column at which UsageText's descriptions start; the two have to change together.
    constexpr std::size_t Column = 24;
    constexpr std::size_t Width = 78;
    const std::string indent(Column, ' ');
    std::string wrapped;
    std::string line;
    // Fills each line with as many words as fit. A word goes to the next line when indent, line,
    // blank and word together would pass 78 columns; a word too long for any line gets one of its
    // own, and the test for an empty line keeps a blank line from being written before it.
    for (std::size_t at = 0; at < text.size();) {
        // After the last word find gives npos, which min turns into the text's end; at then steps
        // past it and the loop stops.
        const std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        if (!line.empty() && Column + line.size() + 1 + word.size() > Width) {
            wrapped += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = space + 1;
    }
    // The last line is still unwritten when the loop ends.
    return wrapped + indent + line + "\n";
}

// The options every Qt program takes, which the window's application object
// reads from the same command line, with one dash or two, in the forms Qt
// reads: "-platform NAME", "-style NAME" or "-style=NAME", "-reverse".
enum class QtArg { None, Whole, WithNext };

// Tells whether arg is Qt's and whether the next argument belongs to it: "-style" gives WithNext,
// "-style=fusion" gives Whole, "--port" gives None. "-platform=xcb" gives None too, as only the
// names in valueJoined are known with an equals sign.
QtArg QtOption(const std::string& arg)
{
    static constexpr std::string_view valueNext[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
        "qwindowtitle", "session", "style", "stylesheet", "display", "geometry"};
    static constexpr std::string_view valueJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};
    static constexpr std::string_view flags[] = {"reverse", "widgetcount"};
    std::string_view name(arg);
    // Takes off one dash or two. An argument without a dash becomes empty and matches nothing, so
    // a recording called "style" is still a file name.
    name.remove_prefix(name.starts_with("--") ? 2 : name.starts_with("-") ? 1 : name.size());
    for (std::string_view v : valueNext)
        if (name == v)
            return QtArg::WithNext;
    // The joined form needs something after the equals sign; "-style=" alone is not counted as
    // Qt's.
    for (std::string_view v : valueJoined)
        if (name.starts_with(v) && name.size() > v.size())
            return QtArg::Whole;
    for (std::string_view f : flags)
        if (name == f)
            return QtArg::Whole;
    return QtArg::None;
}

} // namespace

// Walks the arguments once, from left to right. Qt's options are stepped over; the others are
// split into name and value and handled by one branch of the chain. A fault in a single option
// returns at once, while the combinations are checked after the loop, when all options are known.
// Error stays unset on success; when it is set, Opts may be half filled and should not be used.
// --port and --adapter collect their values; for other options with a value, a later one replaces
// an earlier one.
ParseResult ParseCommandLine(const std::vector<std::string>& args)
{
    ParseResult result;
    Options& o = result.Opts;
    // Needed beside o.Output, because "-" leaves that empty, just as if --output had not been
    // given.
    bool outputGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Left in place for Qt, which reads them itself.
        if (const QtArg qt = QtOption(arg); qt != QtArg::None) {
            // The index moves only for WithNext, as the left test is made first. Stepping over the
            // value here keeps it from being taken for a recording to open; arg still names the
            // option for the message.
            if (qt == QtArg::WithNext && ++i >= args.size()) {
                result.Error = QStringLiteral("%1 needs a value").arg(Q(arg));
                return result;
            }
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Only arguments with two dashes are split, and at the first equals sign:
        // "--port=COM2=/dev/ttyUSB0" keeps "COM2=/dev/ttyUSB0" as its value, and a file called
        // "a=b.csv" stays whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }

        // The next argument is taken whatever it looks like, which lets "--output -" work; it also
        // means that "--output --read" names a file "--read".
        if (TakesValue(name) && !value) {
            if (i + 1 >= args.size()) {
                result.Error = QStringLiteral("%1 needs a value").arg(Q(name));
                return result;
            }
            value = args[++i];
        }

        // Help and version only set a flag and parsing goes on, so a bad option after them is
        // still reported.
        if (name == "--help" || name == "-h") {
            o.Help = true;
        } else if (name == "--version") {
            o.Version = true;
        } else if (name == "--read") {
            o.Read = true;
        } else if (name == "--list-ports") {
            o.ListPorts = true;
        } else if (name == "--locale") {
            o.UserLocale = true;
        } else if (name == "--timestamps") {
            o.Timestamps = true;
        } else if (name == "--overwrite") {
            o.Overwrite = true;
        } else if (name == "--append") {
            o.Append = true;
        } else if (name == "--simulate") {
            o.Simulate = true;
            // A list comes only in the joined form, "--simulate=LIST". A separate word after
            // --simulate is a recording to open, and without a list the text is empty.
            o.SimulateList = value.value_or(std::string());
            // Parsed only to report a bad list at once; the resulting set is dropped, and
            // SimulateList keeps the text.
            link::SignalSet signalSet = link::DefaultSignals();
            std::string error;
            if (!link::ParseSignalList(o.SimulateList, signalSet, error)) {
                result.Error = QStringLiteral("--simulate: %1").arg(Q(error));
                return result;
            }
        } else if (name == "--settings") {
            // "--settings=" supplies a value that is present but empty, so having a value is not
            // enough.
            if (value->empty()) {
                result.Error = QStringLiteral("--settings needs a file name");
                return result;
            }
            o.SettingsFile = settings::FileNameFrom(*value);
        } else if (name == "--port") {
            static const QRegularExpression re(QStringLiteral("^(COM[1-9])=(.+)$"),
                                               QRegularExpression::CaseInsensitiveOption);
            // The pattern checks the form on decoded text, where odd bytes may have been replaced.
            // "COMn=" is always five ASCII bytes, so the device can then be cut from the raw value
            // at offset 5.
            const auto m = re.match(Q(*value));
            if (!m.hasMatch()) {
                result.Error = QStringLiteral("--port expects COMn=DEVICE (n 1 to 9), not \"%1\"").arg(Q(*value));
                return result;
            }
            // The device's own bytes after "COMn=", UTF-8 or not.
            o.Ports.emplace_back(m.captured(1).toUpper().toStdString(), value->substr(5));
        } else if (name == "--adapter") {
            static const QRegularExpression re(QStringLiteral("^(COM[1-9])=(.+)$"),
                                               QRegularExpression::CaseInsensitiveOption);
            const auto m = re.match(Q(*value));
            const auto choice = m.hasMatch() ? link::ParseAdapterChoice(m.captured(2).toStdString()) : std::nullopt;
            // WhyNoWait returns a text even for some valid choices, so it counts only when choice
            // is empty. The specific reason comes before the general message below, which would
            // not say what is wrong with KIND:MS.
            if (const std::string why = m.hasMatch() ? WhyNoWait(m.captured(2).toStdString()) : std::string();
                !choice && !why.empty()) {
                result.Error = QStringLiteral("--adapter: \"%1\": %2").arg(Q(*value), Q(why));
                return result;
            }
            // No particular reason was found: the form is wrong, the port number is out of range
            // or the kind is unknown, so the message lists everything allowed.
            if (!choice) {
                result.Error = QStringLiteral("--adapter expects COMn=KIND or COMn=KIND:MS (n 1 to 9; KIND one "
                                              "of %1; MS 0 to 1000), not \"%2\"")
                                   .arg(Q(AdapterKindsInFull()), Q(*value));
                return result;
            }
            // Names are stored in capitals, so "com2=" and "COM2=" lead to the same name. A port
            // given twice is kept twice, in the order given.
            o.Adapters.emplace_back(m.captured(1).toUpper().toStdString(), *choice);
        } else if (name == "--record") {
            // Kept as typed, like --interval; neither text is checked here, so a bad duration gets
            // past this function.
            o.Record = *value;
        } else if (name == "--interval") {
            o.Interval = *value;
        } else if (name == "--output") {
            // An empty name must be refused, since an empty o.Output means standard output from
            // here on.
            if (value->empty()) {
                result.Error = QStringLiteral("--output needs a file name");
                return result;
            }
            outputGiven = true;
            // "-" is standard output, as for most programs.
            o.Output = *value == "-" ? QString() : settings::FileNameFrom(*value);
        } else if (name == "--view" || name == "--png" || name == "--pdf") {
            // The checks after the loop take an empty View.File, Png or Pdf to mean that the
            // option was not given, so an empty name must not get that far.
            if (value->empty()) {
                result.Error = QStringLiteral("%1 needs a file name").arg(Q(name));
                return result;
            }
            // A picture on a terminal helps nobody; "-" would otherwise be
            // taken for a file of that name.
            if (*value == "-" && name != "--view") {
                result.Error = QStringLiteral("%1 needs a file name, not standard output").arg(Q(name));
                return result;
            }
            (name == "--view" ? o.View.File : name == "--png" ? o.View.Png : o.View.Pdf) = settings::FileNameFrom(*value);
        } else if (name == "--from") {
            // Stored as text, as are --to and --channels; even an empty text counts as given in
            // the check for options that need --view.
            o.View.From = *value;
        } else if (name == "--to") {
            o.View.To = *value;
        } else if (name == "--channels") {
            o.View.Channels = *value;
        } else if (name == "--stats") {
            o.View.Stats = true;
        } else if (!arg.empty() && arg[0] != '-') {
            // A recording, as a file manager's "open with" passes it.
            if (!o.ViewFile.isEmpty()) {
                result.Error = QStringLiteral("only one recording can be opened, not also \"%1\"").arg(Q(arg));
                return result;
            }
            o.ViewFile = settings::FileNameFrom(arg);
        } else {
            // An empty argument and a lone "-" end here too, since neither is taken for a file
            // name.
            result.Error = QStringLiteral("unknown option \"%1\"").arg(Q(arg));
            return result;
        }
        // Comes after the chain, so "--read=1" has already set its flag when the error is
        // returned. --simulate is exempt because its value is optional.
        if (value && !TakesValue(name) && name != "--simulate") {
            result.Error = QStringLiteral("%1 takes no value").arg(Q(name));
            return result;
        }
    }
    // View.File comes from --view and is handled without a window; ViewFile, checked at the end of
    // the chain, is the bare FILE argument.
    const bool view = !o.View.File.isEmpty();
    // The options that mean nothing without --view. --output is not among them, because --record
    // uses it as well.
    const bool viewOnly = o.View.From || o.View.To || o.View.Channels || !o.View.Png.isEmpty() || !o.View.Pdf.isEmpty() ||
                          o.View.Stats;
    // The first conflict found is the one reported, and later tests build on earlier ones. The sum
    // counts four conditions as 0 or 1: --png with --stats gives 2 and is refused, as is none at
    // all with 0. So when --output is then tested for standard output, it is known to be the only
    // output of --view. --overwrite passes with --view, whose pictures have no --output, while
    // --append has been refused with it before.
    if (viewOnly && !view)
        result.Error = QStringLiteral("--from, --to, --channels, --png, --pdf and --stats need --view");
    else if (view && (o.Record || o.Read || o.ListPorts))
        result.Error = QStringLiteral("--view cannot be combined with --record, --read or --list-ports");
    else if (view && (o.Interval || o.Timestamps || o.Append))
        result.Error = QStringLiteral("--interval, --timestamps and --append need --record");
    else if (view && (!o.View.Png.isEmpty() + !o.View.Pdf.isEmpty() + outputGiven + o.View.Stats) != 1)
        result.Error = QStringLiteral("--view needs one of --png, --pdf, --output and --stats");
    else if (view && outputGiven && o.Output.isEmpty())
        result.Error = QStringLiteral("--view --output needs a file name, not standard output");
    else if (!view && (o.Interval || outputGiven || o.Timestamps || o.UserLocale) && !o.Record)
        result.Error = QStringLiteral("--interval, --output, --timestamps and --locale need --record");
    else if ((o.Overwrite || o.Append) && o.Output.isEmpty() && !view)
        result.Error = outputGiven
            ? QStringLiteral("--overwrite and --append need an --output file, not standard output")
            : QStringLiteral("--overwrite and --append need --output");
    else if (o.Overwrite && o.Append)
        result.Error = QStringLiteral("--overwrite and --append cannot be combined");
    else if (o.Read && o.Record)
        result.Error = QStringLiteral("--read and --record cannot be combined");
    else if (o.ListPorts && (o.Read || o.Record))
        result.Error = QStringLiteral("--list-ports cannot be combined with --read or --record");
    else if (!o.ViewFile.isEmpty() && (o.Read || o.Record || o.ListPorts || view))
        result.Error = QStringLiteral("a recording to open cannot be combined with --read, --record, --list-ports "
                                      "or --view");
    return result;
}

// The adapter kinds are put in between two fixed texts, so the help follows the table.
// AdapterKindsHelp brings its own indent and final newline: the text before it has to end with a
// newline and the text after it has to begin a line. The other options are written by hand, so one
// added to ParseCommandLine needs its entry here as well.
QString UsageText()
{
    return QStringLiteral(
        "Usage: tervu12 [OPTIONS] [FILE]\n"
        "Measuring program for the eight-channel 12-bit converter box on a serial port.\n"
        "Without --read, --record or --view it opens the main window; with FILE, a recording\n"
        "the program wrote, it opens that in the viewer alone (no port is opened).\n"
        "\n"
        "  --simulate[=LIST]     every port opens onto the simulated converter box;\n"
        "                        LIST: one item per channel from 1 up, comma-separated,\n"
        "                        a reading 0..4095 or one of sine, cosine, triangle,\n"
        "                        square, sawtooth, noise (missing items keep the demo)\n"
        "  --settings FILE       use FILE as the settings file\n"
        "  --port COMn=DEVICE    map a port name to a device, e.g. COM2=/dev/ttyUSB0\n"
        "                        (may be repeated)\n"
        "  --adapter COMn=KIND   what is behind the port, instead of looking it up:\n")
        + Q(AdapterKindsHelp())
        + QStringLiteral(
        "                        (may be repeated)\n"
        "  --list-ports          list the machine's serial ports, one a line: device,\n"
        "                        adapter kind (as --adapter names it), description,\n"
        "                        maker, serial number, USB vendor:product, and the\n"
        "                        port names that stand for it; opens none of them\n"
        "  --read                convert channels 1 to 8 once and print the readings\n"
        "  --record DURATION     record all eight channels without a window;\n"
        "                        DURATION as 10s, 5m, 24h or milliseconds\n"
        "  --interval MS         sampling interval of --record (default: that of the\n"
        "                        time page's duration list for the duration)\n"
        "  --output FILE         write the recording to FILE (default, and for \"-\":\n"
        "                        standard output); an existing file is refused unless\n"
        "                        one of these is given:\n"
        "  --overwrite           replace an existing output file\n"
        "  --append              add to an existing output file that has this\n"
        "                        recording's header (its times start again at 0)\n"
        "  --timestamps          add a first column \"Zeit\" with the wall-clock time\n"
        "                        of each sample (ISO 8601, milliseconds)\n"
        "  --locale              use the user's decimal separator\n"
        "  --view FILE           without a window, read the recording FILE and write\n"
        "                        one of these (or, with --output, its rows byte for\n"
        "                        byte as they stand in FILE):\n"
        "  --png OUT             its plot as a PNG picture\n"
        "  --pdf OUT             its plot as a PDF\n"
        "  --stats               min, max, mean, RMS and peak-to-peak of each channel\n"
        "  --from S              only the times from S seconds on\n"
        "  --to S                only the times up to S seconds\n"
        "  --channels LIST       only these channels, e.g. 1,3,5-8\n"
        "  --help                show this text\n"
        "  --version             show the version\n"
        "\n"
        "If the port stops answering during --record, no sample is written until it\n"
        "opens again (tried every second). A sample whose time passed without it, for\n"
        "whatever reason, is missed; the count is said at the end. Ctrl+C ends the\n"
        "conversion in hand within about a second. The port the system console runs\n"
        "on is never opened, not even when named by hand.\n"
        "Exit status: 0 when every sample was taken (also after Ctrl+C), 1 when\n"
        "samples were missed, the port failed or output could not be written, 2 for\n"
        "bad options or a refused output file. --view: 0 when done, 1 when the output\n"
        "could not be written, 2 for bad options or a FILE that is not a recording.\n"
        "\n"
        "Qt's own options (-platform, -style, -display, -geometry and the others)\n"
        "are passed to Qt.\n");
}

} // namespace tervu::program
