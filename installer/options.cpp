// SPDX-License-Identifier: MIT
// The command line: options anywhere among the operands, their long
// names, and what each one sets. The letters are read by the installer's
// own getopt; a long name reaches it as the letter '-' with the rest of
// the word as its argument, and is looked up here.
#include "installer.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// Silent, so that every line about the command line is the installer's own
// (its name and its escaping); '-' takes the rest of a "--name" word.
constexpr char option_letters[] = ":bcCdDg:m:o:pS:st:Tv-:";

// Long names that have no letter.
enum : int { strip_program_option = 256, help_option, version_option };

enum class Value { none, required, after_equals };

struct LongOption {
    std::string_view name;
    Value value;
    int letter;
};

// In order, so that a prefix that matches several is seen at once.
constexpr LongOption long_options[] = {
    {"backup", Value::after_equals, 'b'},
    {"compare", Value::none, 'C'},
    {"directory", Value::none, 'd'},
    {"group", Value::required, 'g'},
    {"help", Value::none, help_option},
    {"mode", Value::required, 'm'},
    {"no-target-directory", Value::none, 'T'},
    {"owner", Value::required, 'o'},
    {"preserve-timestamps", Value::none, 'p'},
    {"strip", Value::none, 's'},
    {"strip-program", Value::required, strip_program_option},
    {"suffix", Value::required, 'S'},
    {"target-directory", Value::required, 't'},
    {"verbose", Value::none, 'v'},
    {"version", Value::none, version_option},
};

// The option a word names: its exact name, or the one name it begins;
// the usage error otherwise.
const LongOption &find_long(std::string_view word) {
    const LongOption *found = nullptr;
    int matches = 0;
    for (const LongOption &option : long_options) {
        if (option.name == word) {
            return option;
        }
        // Compared by hand: starts_with may call into the C++ runtime
        // where it is not inlined.
        if (!word.empty() && word.size() < option.name.size() &&
            std::memcmp(option.name.data(), word.data(), word.size()) == 0) {
            found = &option;
            ++matches;
        }
    }
    if (matches != 1) {
        bad_option(matches == 0 ? OptionFault::unknown : OptionFault::ambiguous, word, true);
    }
    return *found;
}

// The operands in a list of their own, when options stand among them:
// kept for the whole run, like the vector they come from.
char **list;

// The ModeRequest of the last -m; which of its two modes counts is known
// once -d may have been seen.
ModeRequest requested_mode;

void act_on_option(int letter, char *value) {
    switch (letter) {
    case 'b':
        // -b has no word; --backup=CONTROL has one.
        request_backup(value);
        break;
    case 'c':
        // Accepted and ignored: copying is the installer's only mode.
        break;
    case 'C':
        compare_flag = true;
        break;
    case 'd':
        dir_flag = true;
        break;
    case 'D':
        make_parents_flag = true;
        break;
    case 'g':
        group_gid = lookup_group(value);
        have_group = true;
        break;
    case 'm':
        // Checked at once, like -o and -g: a bad mode does nothing.
        requested_mode = parse_mode(value);
        have_mode = true;
        break;
    case 'o':
        owner_uid = lookup_user(value);
        have_owner = true;
        break;
    case 'p':
        // With -d there is no source to take times from: accepted there
        // and without effect.
        preserve_flag = true;
        break;
    case 'S':
        set_backup_suffix(value);
        break;
    case 's':
        strip_flag = true;
        break;
    case 't':
        if (target_directory != nullptr) {
            operand_error(OperandFault::target_twice, value);
        }
        target_directory = value;
        break;
    case 'T':
        no_target_flag = true;
        break;
    case 'v':
        verbose_flag = true;
        break;
    case strip_program_option:
        strip_program = value;
        break;
    case help_option:
        show_help();
    case version_option:
        show_version();
    // GCOVR_EXCL_START Defensive: every letter of the list has a case.
    default:
        usage();
        // GCOVR_EXCL_STOP
    }
}

// "--name", "--name=value" or "--name value": `word` is what follows the
// two dashes; a value apart is argv[optind], taken here.
void apply_long(char *word, int argc, char **argv) {
    char *equals = std::strchr(word, '=');
    const std::string_view name(word, equals == nullptr ? std::strlen(word)
                                                        : static_cast<size_t>(equals - word));
    const LongOption &option = find_long(name);
    char *value = equals == nullptr ? nullptr : equals + 1;
    if (option.value == Value::none && value != nullptr) {
        bad_option(OptionFault::takes_no_value, option.name, true);
    }
    if (option.value == Value::required && value == nullptr) {
        if (optind >= argc) {
            bad_option(OptionFault::needs_value, option.name, true);
        }
        value = argv[optind++];
    }
    act_on_option(option.letter, value);
}

} // namespace

char **scan_command_line(int argc, char **argv, int *count) {
    // POSIXLY_CORRECT: the first operand ends the options, as the
    // standard's scanner does.
    const bool first_operand_ends = std::getenv("POSIXLY_CORRECT") != nullptr;
    // Operands usually come last, after every option: they are then read
    // in place, from `first` on. Only an option or "--" after an operand
    // makes a list of their own.
    int first = -1;
    int found = 0;
    bool after_operand = false;
    const auto take = [&](int index) {
        if (list == nullptr && after_operand) {
            list = static_cast<char **>(std::malloc(sizeof(char *) * static_cast<size_t>(argc)));
            if (list == nullptr) {
                no_memory(); // GCOVR_EXCL_LINE Needs a fault: a few pointers that cannot be had.
            }
            std::memcpy(list, argv + first, sizeof(char *) * static_cast<size_t>(found));
        }
        if (first < 0) {
            first = index;
        }
        if (list != nullptr) {
            list[found] = argv[index];
        }
        ++found;
        after_operand = false;
    };
    for (;;) {
        // Inside a group argv[optind] is the group's word, never "--".
        const bool at_end_marker = optind < argc && std::strcmp(argv[optind], "--") == 0;
        const int letter = getopt(argc, argv, option_letters);
        if (letter == -1) {
            if (at_end_marker || optind >= argc) {
                break;
            }
            // An operand: "-" or a word without a leading dash.
            take(optind++);
            if (first_operand_ends) {
                break;
            }
            continue;
        }
        after_operand = found > 0;
        if (letter == '-' && optarg == argv[optind - 1] + 2) {
            // A word that begins with "--": a long name. A '-' inside a
            // group such as -s- is an unknown letter like any other.
            apply_long(optarg, argc, argv);
            continue;
        }
        if (letter == '-' || letter == '?' || (letter == ':' && optopt == '-')) {
            const char shown = static_cast<char>(optopt);
            bad_option(OptionFault::unknown, {&shown, 1}, false);
        }
        if (letter == ':') {
            const char shown = static_cast<char>(optopt);
            bad_option(OptionFault::needs_value, {&shown, 1}, false);
        }
        act_on_option(letter, optarg);
    }
    // "--" after an operand parts the operands too.
    after_operand = found > 0 && optind < argc && argv[optind - 1] != argv[first + found - 1];
    while (optind < argc) {
        take(optind++);
    }
    if (have_mode) {
        install_mode = dir_flag ? requested_mode.directory : requested_mode.file;
    }
    *count = found;
    return list != nullptr ? list : argv + (first < 0 ? argc : first);
}
