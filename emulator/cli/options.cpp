/*
 * Reads rp2350-emu's own options through the shared run-option parser, which hands each argument
 * it does not know to read_emu_option. That function looks the word up first among the flags, then
 * among the value options, whose readers take their value from the cursor; a remaining word not
 * starting with '-' is the image. Once every argument is read, the whole line is checked: an image
 * is required unless --help or --version was given, and --web and --gdb exclude each other.
 * help_text joins the general usage, the shared options' usage, these options and the exit
 * statuses.
 */
#include "emulator/cli/options.h"

#include <array>

#include "printable_text.h"

namespace veskar::emu::cli {

namespace {

using tool::ArgCursor;
using tool::OptionStatus;

// --until accepts up to a day of virtual time.
constexpr tool::SecondsRange until_range{.min = 0, .above_min = true, .max = 86'400};
// A debugger may stay silent for as long (0: never taken to have gone).
constexpr tool::SecondsRange silence_range{.min = 0, .above_min = false, .max = 86'400};

// The opening of --help; help_text puts the shared options' text between this and emu_usage.
constexpr std::string_view usage =
    "usage: rp2350-emu [options] IMAGE\n"
    "Runs a veskar RP2350 image (.elf or .uf2) on an emulated Pico 2 with a DHT11\n"
    "on GPIO 4. Console bytes appear on stdout exactly as a 115200 8N1 receiver on\n"
    "GPIO 0 decodes them. A report cycle ends where the firmware's 2 s pause begins.\n"
    "\n";

constexpr std::string_view emu_usage =
    "  --until SECONDS     stop when virtual time reaches SECONDS (above 0, up to 86400)\n"
    "  --stepping a2|a3|a4 chip stepping, for the clocks the boot ROM leaves (default a4;\n"
    "                      a3 and a4 leave the same state)\n"
    "  --vcd FILE          write GPIO 0 (uart_tx) and GPIO 4 (dht) as a VCD trace\n"
    "  --pty               also copy the console to a new pseudo-terminal (path on stderr)\n"
    "  --stats             print run figures on stderr at exit\n"
    "  --lenient           unmodelled registers read 0 and are counted instead of stopping the run\n"
    "  --skip-gpio-polls   fast-forward GPIO polling loops to the line's next edge instead of\n"
    "                      summarising them (poll-count bounds then last fewer polls)\n"
    "  --iterate-gpio-polls\n"
    "                      run every iteration of a GPIO polling loop on the core instead\n"
    "                      of summarising them (the same result, slower)\n"
    "  --gdb [HOST:]PORT   halt before the first instruction and wait for gdb on\n"
    "                      127.0.0.1:PORT (on HOST only when given; PORT 0: any free port);\n"
    "                      the run's limits and checks hold as without it, in virtual time\n"
    "                      from reset; a debugger that leaves without detaching is detached\n"
    "  --gdb-exit-on-detach\n"
    "                      end the run when the debugger detaches or goes away (as Ctrl-C\n"
    "                      would), instead of running on without it\n"
    "  --gdb-silence SECONDS\n"
    "                      a debugger silent this long while the core is halted for it is\n"
    "                      taken to have gone (default 600; 0: never; at most 86400)\n"
    "  --web [HOST:]PORT   serve a page of the running board on 127.0.0.1:PORT (on HOST\n"
    "                      only when given; PORT 0: any free port; address on stderr):\n"
    "                      console, sensor controls, wire view, readings, pause and speed\n";

// An option that is only there or not.
struct Flag {
    std::string_view name;
    // A pointer to the bool member the flag sets, so one loop in read_emu_option sets any of them.
    bool EmuOptions::*field;
};

// Flags are matched before value options, so a name placed in both tables would be read as a flag.
constexpr std::array flags{
    Flag{"--pty", &EmuOptions::pty},
    Flag{"--stats", &EmuOptions::stats},
    Flag{"--lenient", &EmuOptions::lenient},
    Flag{"--skip-gpio-polls", &EmuOptions::skip_gpio_polls},
    Flag{"--iterate-gpio-polls", &EmuOptions::iterate_gpio_polls},
    Flag{"--gdb-exit-on-detach", &EmuOptions::gdb_exit_on_detach},
};

// An option with a value: reads it into the options, or says why not.
struct ValueOption {
    std::string_view name;
    // Returns false with error set when the value is missing or bad; read_emu_option turns that
    // into OptionStatus::bad.
    bool (*read)(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error);
};

bool read_until(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    // The optional is stored first and then tested, so a failed read leaves until_seconds empty.
    return (emu.until_seconds = args.take_seconds(option, until_range, error)).has_value();
}

bool read_stepping(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    const auto value = args.take_value(option, error);
    // take_value has already written the error, so it is passed on untouched.
    if (!value)
        return false;
    const auto stepping = parse_stepping(*value);
    if (!stepping) {
        error = std::string(option) + " is " + sensor::quoted_input(*value) + ", not a2, a3 or a4";
        return false;
    }
    // Reached only with a stepping that parsed, so the default a4 stays when the value is bad.
    emu.stepping = *stepping;
    return true;
}

bool read_vcd(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    const auto value = args.take_value(option, error);
    // A missing value stores an empty path; the false return fails the command line anyway.
    emu.vcd_path = value.value_or("");
    return value.has_value();
}

// [HOST:]PORT for a server the emulator opens.
std::optional<gdb::ListenAddress> take_listen_address(std::string_view option, ArgCursor &args, std::string &error)
{
    const auto value = args.take_value(option, error);
    if (!value)
        return std::nullopt;
    auto address = gdb::parse_listen_address(*value);
    // The error is written here only when a value was there but did not parse; a missing value
    // keeps the error take_value wrote.
    if (!address)
        error = std::string(option) + " is " + sensor::quoted_input(*value) +
                ", not PORT or HOST:PORT with PORT from 0 to 65535";
    return address;
}

bool read_gdb(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    // Given twice, the later address replaces the earlier one; the same holds for --web.
    return (emu.gdb = take_listen_address(option, args, error)).has_value();
}

bool read_web(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    return (emu.web = take_listen_address(option, args, error)).has_value();
}

bool read_gdb_silence(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    const auto seconds = args.take_seconds(option, silence_range, error);
    // A failed read stores 0, but the false return fails the whole command line, so that 0 is
    // never used.
    emu.gdb_silence_seconds = seconds.value_or(0);
    return seconds.has_value();
}

constexpr std::array value_options{
    ValueOption{"--until", read_until},
    ValueOption{"--stepping", read_stepping},
    ValueOption{"--vcd", read_vcd},
    ValueOption{"--gdb", read_gdb},
    ValueOption{"--gdb-silence", read_gdb_silence},
    ValueOption{"--web", read_web},
};

// The image: the one argument that is not an option.
OptionStatus read_image(std::string_view argument, EmuOptions &emu, std::string &error)
{
    // A second non-option word is refused and both are named, rather than the first being
    // replaced.
    if (!emu.image.empty()) {
        error = "more than one image (" + sensor::quoted_input(emu.image) + " and " + sensor::quoted_input(argument) +
                ")";
        return OptionStatus::bad;
    }
    emu.image = argument;
    return OptionStatus::taken;
}

OptionStatus read_emu_option(std::string_view option, ArgCursor &args, EmuOptions &emu, std::string &error)
{
    for (const Flag &flag : flags) {
        if (option == flag.name) {
            // A flag given twice simply stays set.
            emu.*flag.field = true;
            return OptionStatus::taken;
        }
    }
    for (const ValueOption &value_option : value_options) {
        if (option == value_option.name)
            return value_option.read(option, args, emu, error) ? OptionStatus::taken : OptionStatus::bad;
    }
    // Tried only after both tables miss; an empty argument or an unknown word starting with '-' is
    // returned as unknown.
    if (!option.empty() && option.front() != '-')
        return read_image(option, emu, error);
    return OptionStatus::unknown;
}

} // namespace

std::optional<CommandLine> parse_command_line(int argc, char *const argv[], std::string &error)
{
    EmuOptions emu;
    auto run = tool::parse_run_options(argc, argv, error,
                                       [&emu](std::string_view option, ArgCursor &args, std::string &err) {
                                           return read_emu_option(option, args, emu, err);
                                       });
    if (!run)
        return std::nullopt;
    // Checked only after every argument is read, so --help or --version without an image still
    // succeeds; main answers those two before anything runs.
    if (emu.image.empty() && !run->help && !run->version) {
        error = "no image given (usage: rp2350-emu [options] IMAGE)";
        return std::nullopt;
    }
    // Tested once all arguments are read, so the order in which --web and --gdb appear does not
    // matter.
    if (emu.web && emu.gdb) {
        error = "--web and --gdb cannot be used together: each would hold the run";
        return std::nullopt;
    }
    return CommandLine{std::move(*run), std::move(emu)};
}

std::string help_text()
{
    // An empty line separates the emulator's options from the exit-status text.
    return std::string(usage) + std::string(tool::run_options_usage()) + std::string(emu_usage) + "\n" +
           std::string(tool::exit_status_usage());
}

} // namespace veskar::emu::cli
