// SPDX-License-Identifier: MIT
// In-process tests of the installer's option scanner: return values, the
// state variables, and the diagnostics it writes to descriptor 2.
#include "harness.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// An argument vector that stays put while the scanner points into it.
struct Args {
    // The strings are moved into their final place before any pointer is taken, since a short
    // string keeps its characters inside the object itself and moving it would change their
    // address. For the same reason storage must not grow afterwards, and an Args must not be
    // copied: the copy's pointers would still lead into the first one's strings.
    explicit Args(std::vector<std::string> words) : storage(std::move(words)) {
        for (auto &word : storage) {
            pointers.push_back(word.data());
        }
        // The vector ends with a null pointer as a real argv does. It is not counted by argc(), so
        // at(argc()) gives null instead of throwing.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char **argv() { return pointers.data(); }
    char *at(int i) { return pointers.at(static_cast<size_t>(i)); }
    std::vector<std::string> storage;
    std::vector<char *> pointers;
};

// Runs `call` with descriptor 2 on a sequenced-packet socket, so that each
// write(2) arrives as one record: the records are returned in order.
std::vector<std::string> capture_writes(const std::function<void()> &call) {
    // pair[0] is the reading end and pair[1] stands in for standard error while the call runs.
    // Nothing is read until the call has returned, so what it writes has to fit in the socket's
    // buffer.
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(pair[1], STDERR_FILENO);
    call();
    // Restoring descriptor 2 also closes its duplicate of pair[1]. Together with the close of
    // pair[1] below, that leaves no writer, so the loop ends on a recv of 0 instead of blocking
    // for ever.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pair[1]);
    std::vector<std::string> records;
    char buffer[4096];
    for (;;) {
        // Each recv takes exactly one record, and whatever exceeds the buffer would be dropped.
        // The longest diagnostic here, with a 3000-byte name, is 3035 bytes and fits.
        const ssize_t got = recv(pair[0], buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        records.emplace_back(buffer, static_cast<size_t>(got));
    }
    close(pair[0]);
    return records;
}

// Each case starts a fresh scan. Every case also leaves no group half
// scanned, since the scanner has no way to forget one.
class GetoptScanner : public ::testing::Test {
  protected:
    // The scanner's state is global and outlives a test, so all four variables are set before each
    // one. Index 1 skips the program name.
    void SetUp() override {
        optind = 1;
        opterr = 1;
        optopt = 0;
        optarg = nullptr;
    }
};

// Tests point optarg here and compare addresses afterwards: the same address means that the
// scanner left optarg alone, null that it cleared it.
char sentinel[] = "untouched";

TEST_F(GetoptScanner, GroupedAndSeparateLettersGiveTheSameSequence) {
    Args separate({"prog", "-s", "-c", "file"});
    EXPECT_EQ(getopt(separate.argc(), separate.argv(), "csd"), 's');
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(getopt(separate.argc(), separate.argv(), "csd"), 'c');
    EXPECT_EQ(optind, 3);
    EXPECT_EQ(getopt(separate.argc(), separate.argv(), "csd"), -1);
    EXPECT_EQ(optind, 3);

    // The scan before ended with -1 and no group open, so setting optind back is enough to begin
    // on another vector.
    optind = 1;
    Args grouped({"prog", "-sc", "file"});
    EXPECT_EQ(getopt(grouped.argc(), grouped.argv(), "csd"), 's');
    EXPECT_EQ(optind, 1) << "inside a group optind stays on its element";
    EXPECT_EQ(optarg, nullptr);
    EXPECT_EQ(getopt(grouped.argc(), grouped.argv(), "csd"), 'c');
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(getopt(grouped.argc(), grouped.argv(), "csd"), -1);
    EXPECT_EQ(optind, 2);
}

TEST_F(GetoptScanner, ArgumentAttachedOrInTheNextElement) {
    Args attached({"prog", "-m755", "x"});
    EXPECT_EQ(getopt(attached.argc(), attached.argv(), "m:"), 'm');
    // The argument is not a copy but a pointer into the element, just past "-m", which is why the
    // vector must outlive any use of optarg.
    EXPECT_EQ(optarg, attached.at(1) + 2);
    EXPECT_EQ(optind, 2);

    optind = 1;
    Args next({"prog", "-m", "755", "x"});
    EXPECT_EQ(getopt(next.argc(), next.argv(), "m:"), 'm');
    EXPECT_EQ(optarg, next.at(2));
    // Two elements are used up, the letter's and its argument's: 1 + 2 = 3, which is the index of
    // "x".
    EXPECT_EQ(optind, 3);
    EXPECT_EQ(getopt(next.argc(), next.argv(), "m:"), -1);
    EXPECT_EQ(optind, 3);
}

TEST_F(GetoptScanner, ArgumentLetterInsideAGroup) {
    for (const auto &words : {std::vector<std::string>{"prog", "-sm", "755", "x"},
                              std::vector<std::string>{"prog", "-sm755", "x"}}) {
        SCOPED_TRACE(harness::describe(words));
        optind = 1;
        Args args(words);
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), 's');
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), 'm');
        EXPECT_STREQ(optarg, "755");
        // The operand "x" is last in both forms, at index 3 when "755" is an element of its own
        // and at index 2 when it is attached. Comparing the element with optind covers both
        // without a separate number for each.
        EXPECT_EQ(args.at(optind), args.at(args.argc() - 1)) << "optind ends past 755";
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), -1);
    }
}

TEST_F(GetoptScanner, NextElementIsTheArgumentWhateverItHolds) {
    // Each of these would mean something else in an option's place: a letter, the end marker, an
    // operand or an empty operand. Taken as the argument of -m, none of them stops the scan, so
    // the -s after it is still found.
    for (const char *word : {"-s", "--", "-", ""}) {
        SCOPED_TRACE(word);
        optind = 1;
        Args args({"prog", "-m", word, "-s"});
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), 'm');
        EXPECT_EQ(optarg, args.at(2));
        EXPECT_EQ(optind, 3);
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), 's');
        EXPECT_EQ(optarg, nullptr) << "a letter without argument clears optarg";
        EXPECT_EQ(getopt(args.argc(), args.argv(), "sm:"), -1);
    }
}

TEST_F(GetoptScanner, MissingArgumentIsReportedOnceWithTheFullName) {
    Args args({"/usr/local/bin/inst", "-s", "-m"});
    optarg = sentinel;
    int result = 0;
    // The first call only has to replace the sentinel: 's' takes no argument and so sets optarg to
    // null, which the failing call after it then leaves as it is.
    const auto writes = capture_writes([&] { result = getopt(args.argc(), args.argv(), "sm:"); });
    EXPECT_EQ(result, 's');
    EXPECT_TRUE(writes.empty());

    const auto missing = capture_writes([&] { result = getopt(args.argc(), args.argv(), "sm:"); });
    EXPECT_EQ(result, '?');
    EXPECT_EQ(optopt, 'm');
    // optind moves past "-m" and past the argument that is not there, from 2 to 4 with an argc of
    // 3. Code that goes on to the operands must therefore expect optind to be greater than argc.
    EXPECT_EQ(optind, args.argc() + 1);
    EXPECT_EQ(optarg, nullptr) << "kept from the letter before, which cleared it";
    ASSERT_EQ(missing.size(), 1U) << "one write";
    EXPECT_EQ(missing[0], "/usr/local/bin/inst: option requires an argument -- m\n");
}

// No letter comes before -m here, so the sentinel shows directly that a missing argument does not
// write optarg. An unknown letter differs: it sets optarg to null.
TEST_F(GetoptScanner, MissingArgumentKeepsThePreviousOptarg) {
    Args args({"prog", "-m"});
    optarg = sentinel;
    opterr = 0;
    EXPECT_EQ(getopt(args.argc(), args.argv(), "m:"), '?');
    EXPECT_EQ(optarg, sentinel);
    EXPECT_EQ(optind, 3);
}

TEST_F(GetoptScanner, UnknownLetterThenTheRestOfItsGroup) {
    Args args({"./prog", "-xs", "-y"});
    optarg = sentinel;
    int result = 0;
    const auto first = capture_writes([&] { result = getopt(args.argc(), args.argv(), "s"); });
    EXPECT_EQ(result, '?');
    EXPECT_EQ(optopt, 'x');
    EXPECT_EQ(optarg, nullptr);
    // The 's' of "-xs" is still to be scanned, so optind stays on that element. It moves to 2 only
    // when the next call has returned the last letter of the group.
    EXPECT_EQ(optind, 1);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0], "./prog: illegal option -- x\n");

    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), 's');
    EXPECT_EQ(optind, 2);
    const auto second = capture_writes([&] { result = getopt(args.argc(), args.argv(), "s"); });
    EXPECT_EQ(result, '?');
    EXPECT_EQ(optind, 3);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0], "./prog: illegal option -- y\n");
    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), -1);
}

// Only the exact element "--" ends the options: "--s" is the group of the
// letters '-' and 's', and the scan goes on after it.
TEST_F(GetoptScanner, DoubleDashWithMoreIsAGroupNotTheEndMarker) {
    Args args({"prog", "--s", "-s", "file"});
    optarg = sentinel;
    int result = 0;
    const auto writes = capture_writes([&] { result = getopt(args.argc(), args.argv(), "s"); });
    EXPECT_EQ(result, '?');
    EXPECT_EQ(optopt, '-');
    EXPECT_EQ(optarg, nullptr);
    EXPECT_EQ(optind, 1) << "the rest of the group is still to come";
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0], "prog: illegal option -- -\n");

    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), 's');
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), 's');
    EXPECT_EQ(optind, 3);
    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), -1);
    EXPECT_EQ(optind, 3) << "the operand stays";
}

// If a colon were looked up like other characters, "-:" would match the one in the list and be
// accepted. It has to be reported as unknown wherever the list holds colons.
TEST_F(GetoptScanner, ColonIsNeverALetter) {
    // Colons anywhere in the option list, doubled included, are skipped.
    for (const char *options : {"s:", "s::", "a:b", "::s"}) {
        SCOPED_TRACE(options);
        optind = 1;
        opterr = 1;
        Args args({"prog", "-:"});
        int result = 0;
        const auto writes =
            capture_writes([&] { result = getopt(args.argc(), args.argv(), options); });
        EXPECT_EQ(result, '?');
        EXPECT_EQ(optopt, ':');
        EXPECT_EQ(optind, 2);
        // A colon in first place has a second effect, as it turns the diagnostics off. The result
        // is still '?', because the letter is unknown and not short of an argument.
        if (options[0] == ':') {
            EXPECT_TRUE(writes.empty()) << "silent mode";
        } else {
            ASSERT_EQ(writes.size(), 1U);
            EXPECT_EQ(writes[0], "prog: illegal option -- :\n");
        }
    }
}

// In the GNU extension two colons make the argument optional, and "value" would stay an operand.
// Here "m::" acts as "m:" does and takes the next element.
TEST_F(GetoptScanner, SecondColonHasNoMeaning) {
    Args args({"prog", "-m", "value"});
    EXPECT_EQ(getopt(args.argc(), args.argv(), "m::"), 'm');
    EXPECT_EQ(optarg, args.at(2));
    EXPECT_EQ(optind, 3);
}

TEST_F(GetoptScanner, SilentModeWritesNothingAndTellsTheKinds) {
    Args args({"prog", "-x", "-q7", "-m"});
    std::vector<int> results;
    const auto writes = capture_writes([&] {
        for (int i = 0; i < 3; ++i) {
            results.push_back(getopt(args.argc(), args.argv(), ":m:q:"));
        }
    });
    EXPECT_TRUE(writes.empty());
    // In silent mode the result alone tells the errors apart: '?' for the unknown -x, ':' for the
    // -m without its argument. optopt then holds the letter of the latest error, 'm'.
    EXPECT_EQ(results, (std::vector<int>{'?', 'q', ':'}));
    EXPECT_EQ(optopt, 'm');
    EXPECT_EQ(optind, args.argc() + 1);
    EXPECT_STREQ(optarg, "7") << "kept from -q7";
}

TEST_F(GetoptScanner, OpterrZeroSilencesButKeepsTheResults) {
    opterr = 0;
    Args args({"prog", "-x", "-m"});
    std::vector<int> results;
    const auto writes = capture_writes([&] {
        results.push_back(getopt(args.argc(), args.argv(), "m:"));
        results.push_back(getopt(args.argc(), args.argv(), "m:"));
    });
    EXPECT_TRUE(writes.empty());
    // Unlike a leading colon, opterr does not change the results: the missing argument of -m still
    // gives '?', the same as the unknown -x.
    EXPECT_EQ(results, (std::vector<int>{'?', '?'}));
    EXPECT_EQ(optind, 4);
}

TEST_F(GetoptScanner, WhereScanningStops) {
    struct Case {
        std::vector<std::string> words;
        int optind_after;
    };
    const Case cases[] = {
        {{"prog"}, 1},
        {{"prog", "-", "-s"}, 1},        // a lone "-" is an operand
        {{"prog", "--", "-s"}, 2},       // "--" is consumed
        {{"prog", "file", "-s"}, 1},     // the first operand ends the options
        {{"prog", "-s", "--", "--"}, 3}, // only the first "--"
        {{"prog", "-s", "-", "x"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(harness::describe(c.words));
        optind = 1;
        Args args(c.words);
        int result = 0;
        // The loop takes every -s and stops at the first other result. For "-s", "--", "--" optind
        // goes from 1 to 2 with the letter and to 3 with the first "--", which leaves the second
        // as an operand.
        while ((result = getopt(args.argc(), args.argv(), "s")) == 's') {
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(optind, c.optind_after);
    }
}

TEST_F(GetoptScanner, NullElementOrOptindPastTheEndEndsTheScan) {
    Args args({"prog", "-s"});
    // The element at index 2 is the null pointer that Args adds, so the second call meets it
    // although argc says there is one more word. It must end the scan there and leave optind at 2.
    EXPECT_EQ(getopt(3, args.argv(), "s"), 's'); // argc claims one more
    EXPECT_EQ(getopt(3, args.argv(), "s"), -1);
    EXPECT_EQ(optind, 2);
    // The vector has only three pointers, so index 7 may not be read at all: optind has to be
    // compared with argc first, and it is left unchanged.
    optind = 7;
    EXPECT_EQ(getopt(args.argc(), args.argv(), "s"), -1);
    EXPECT_EQ(optind, 7);
}

// The place inside a group is kept apart from optind, and no variable open to the caller clears
// it. A caller that abandons a scan half-way through a group would get the remaining letters from
// its next call.
TEST_F(GetoptScanner, ResettingOptindRestartsOnlyWithoutAGroupInProgress) {
    Args args({"prog", "-sc", "-d"});
    EXPECT_EQ(getopt(args.argc(), args.argv(), "scd"), 's');
    optind = 1;
    // The group goes on where it was, and advancing counts from optind.
    EXPECT_EQ(getopt(args.argc(), args.argv(), "scd"), 'c');
    EXPECT_EQ(optind, 2);

    optind = 2;
    Args other({"prog", "-x", "-q"});
    // This call finishes the first vector, since -d is the only letter of its group. Only then can
    // the scan pass to the other vector.
    EXPECT_EQ(getopt(args.argc(), args.argv(), "scd"), 'd');
    EXPECT_EQ(optind, 3);
    // With no group in progress a reset starts a new scan of any vector.
    optind = 1;
    opterr = 0;
    EXPECT_EQ(getopt(other.argc(), other.argv(), "q"), '?');
    EXPECT_EQ(optopt, 'x');
    EXPECT_EQ(getopt(other.argc(), other.argv(), "q"), 'q');
    EXPECT_EQ(getopt(other.argc(), other.argv(), "q"), -1);
}

TEST_F(GetoptScanner, GroupInProgressIgnoresArgc) {
    Args args({"prog", "-sc"});
    EXPECT_EQ(getopt(args.argc(), args.argv(), "sc"), 's');
    EXPECT_EQ(getopt(0, args.argv(), "sc"), 'c') << "neither optind nor argc is examined";
    EXPECT_EQ(optind, 2);
}

// Where char is signed, the byte 0xe9 would come back as -23 without the conversion, and 0xff as
// -1, which callers take for the end of the options.
TEST_F(GetoptScanner, LettersComeBackAsUnsignedCharValues) {
    Args args({"prog", "-\xe9", "-\xe8"});
    EXPECT_EQ(getopt(args.argc(), args.argv(), "\xe9"), 0xe9);
    // optopt is set for a letter that is accepted too, not only for one that is in error.
    EXPECT_EQ(optopt, 0xe9);
    int result = 0;
    const auto writes = capture_writes([&] { result = getopt(args.argc(), args.argv(), "\xe9"); });
    EXPECT_EQ(result, '?');
    EXPECT_EQ(optopt, 0xe8);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0], "prog: illegal option -- \xe8\n");
}

// Whether the list starts with a colon is looked at in each call and not remembered from the start
// of the scan, so the same unknown letter is silent once and reported once.
TEST_F(GetoptScanner, ArgumentOptionStringDecidedAfreshEachCall) {
    Args args({"prog", "-x", "-x"});
    int first = 0;
    int second = 0;
    const auto writes = capture_writes([&] {
        first = getopt(args.argc(), args.argv(), ":s");
        second = getopt(args.argc(), args.argv(), "s");
    });
    EXPECT_EQ(first, '?');
    EXPECT_EQ(second, '?');
    ASSERT_EQ(writes.size(), 1U) << "only the call without the leading ':' reports";
    EXPECT_EQ(writes[0], "prog: illegal option -- x\n");
}

// The name is far longer than usual, so a diagnostic put together in a small fixed buffer would be
// cut short or arrive as several records. One whole record keeps it from mixing with what other
// processes write.
TEST_F(GetoptScanner, LongNameStillOneWrite) {
    const std::string name(3000, 'n');
    Args args({name, "-m"});
    int result = 0;
    const auto writes = capture_writes([&] { result = getopt(args.argc(), args.argv(), "m:"); });
    EXPECT_EQ(result, '?');
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0], name + ": option requires an argument -- m\n");
}

} // namespace
