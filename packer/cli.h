// tovrapak's command line: the exit statuses, the one option parser every
// command reads its arguments with, the usage text, and the message helpers
// every line on standard error goes through. A base library: archive/,
// commands/ and diskset/ include this header and nothing above it.
#pragma once

#include <cstdint>
#include <string>

namespace packer {

enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
};

extern const char* const PROGRAM;
extern const char* const VERSION;

// How much a run says, as -q/--quiet and -v/--verbose of any command set
// it (the last one given wins, as in gzip). QUIET: errors only, no
// warnings, no progress, no lines of results on standard output but what
// the command is for (list's rows); VERBOSE: a line per file as it is
// handled. Each command's page in the manual says what its lines are.
enum class Verbosity { QUIET, NORMAL, VERBOSE };
Verbosity verbosity();
void set_verbosity(Verbosity level);
inline bool quiet() {
    return verbosity() == Verbosity::QUIET;
}
inline bool verbose() {
    return verbosity() == Verbosity::VERBOSE;
}

// A count or a byte figure as every command prints it: commas between
// groups of three digits (1,474,560).
std::string with_commas(uint64_t value);

// The space packing saves, as gzip -l and unzip -v show it: 1 -
// packed/unpacked in percent with one decimal ("62.5%"; below zero when
// the packed form is larger), "-" when there is nothing to save.
std::string saved_percent(uint64_t packed, uint64_t unpacked);

// Every line on standard error goes through these. Standard output is
// flushed first, so that the two streams sent to one file keep the order in
// which their lines were written. Each prints "tovrapak: " (and
// "warning: "), the formatted text and a line end. A progress line on the
// terminal is cleared first; say_warning prints nothing when quiet().
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A command line that cannot be understood: one line as say_error prints
// it, and where to look. Returns EXIT_USAGE.
int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name from an archive, a list file or the command line as it may be
// printed: a control character (which could drive the terminal) or a byte
// beyond ASCII (C1 controls among them, which some terminals obey) becomes
// \xNN.
std::string shown(const std::string& name);

// A floppy size as authors write it, in kilobytes: "1440", "1440K",
// "1440k", "1440KB", or in the labels' megabytes of 1000 KB, "1.44M",
// "1.2MB", "2.88m". False for anything else; which sizes exist is the
// caller's to decide.
bool parse_kilobytes(const std::string& text, int* kilobytes);

// The megabyte form of `kilobytes` as parse_kilobytes reads it: "1.44M" for
// 1440, "1.2M" for 1200; "" below 1000 KB.
std::string megabyte_form(int kilobytes);

// tovrapak --help: the synopsis and the options; the manual page is the
// reference.
void print_help();

// Walks the arguments of one command: options (with their values, given as
// "--opt VALUE" or "--opt=VALUE") and operands, "--" ending the options.
// The options every command has, -q/--quiet and -v/--verbose, are taken
// here (they set verbosity()) and never reach the command.
class Arguments {
public:
    Arguments(int argc, char** argv, int first) : argc_(argc), argv_(argv), next_(first) {}
    bool done() const { return next_ >= argc_; }
    // How many arguments are left, none of them read as an option yet.
    int left() const { return argc_ - next_; }
    // Takes the next argument as it is, "--" and leading dashes included;
    // only when left() > 0.
    std::string take_as_is() { return argv_[next_++]; }
    // Takes the next argument into *arg; false when none is left (a "--"
    // at the very end leaves none). *is_option tells whether it is to be
    // read as an option; an option's "=VALUE" is cut off *arg and kept for
    // value().
    bool take(std::string* arg, bool* is_option);
    // The value of the option just taken: its "=VALUE", else the next
    // argument; false when there is none.
    bool value(std::string* value);
    // Whether the option just taken carried "=VALUE".
    bool has_inline_value() const { return has_inline_value_; }
    // The argument just taken as it was typed, "=VALUE" included.
    const std::string& typed() const { return typed_; }

private:
    int argc_;
    char** argv_;
    int next_;
    bool options_ended_ = false;
    bool has_inline_value_ = false;
    std::string value_;
    std::string typed_;
};

}  // namespace packer
