// Reading a deck: comments, continuations, included files and library
// sections, as ngspice reads them, and errors that name the line of the
// cause in the file where it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim/input/deck.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/netlist.h"
#include "scratch_files.h"

namespace {

// Reads small decks, from text or from scratch files, and checks which logical lines come out,
// which file and line each is attributed to, and how a line splits into tokens. The tests that
// need files use DeckFiles: they write a top file and the files it names, call sim::ReadDeck on
// the top one, and compare either the Listing of the deck or the file, line and message of the
// InputError. Text alone goes through sim::ReadDeckText or sim::Tokenize. Expected line numbers
// count the physical lines of each written string from 1, so an edit to a string moves them.
class DeckFiles : public simtest::ScratchFiles {};

// "file:line: text" per logical line, the file relative to `dir`.
std::vector<std::string> Listing(const sim::Deck &deck, const std::string &dir) {
    std::vector<std::string> out;
    for (const sim::DeckLine &l : deck.lines) {
        // rfind with position 0 matches at the start of the name only, so a file outside dir keeps
        // its full name. An empty dir looks for a leading "/", which "t.cir" lacks, so that name
        // also stays whole.
        const std::string file = l.file.rfind(dir + "/", 0) == 0 ? l.file.substr(dir.size() + 1) : l.file;
        out.push_back(file + ":" + std::to_string(l.line) + ": " + l.text);
    }
    return out;
}

// ngspice-39's "listing" of the same lines shows the same texts: '$' is a
// comment only at the start or after a blank or tab, ';' anywhere.
TEST(DeckReader, CommentsAndContinuationsAsNgspiceReadsThem) {
    const sim::Deck deck = sim::ReadDeckText("title ; kept whole\r\n"
                                             "* comment\r\n"
                                             "\r\n"
                                             "   * indented comment\n"
                                             "$ R8 a 0 1k\n"
                                             "V1 a 0 1\t$tab comment\n"
                                             "R1 a 0 1k$x\n"
                                             "R2 a 0 2k ; semicolon\n"
                                             "R3 a 0 3k;x\n"
                                             "R4 a$b 0 4k $ tail\n"
                                             "R5 a b\r\n"
                                             "* a comment between continued lines\n"
                                             "+ 5k\n"
                                             "  + IC=1 $ on a continuation\n"
                                             ".END\n"
                                             "R6 after the end 1\n",
                                             "t.cir");
    EXPECT_EQ(deck.title, "title ; kept whole");
    EXPECT_EQ(Listing(deck, ""), (std::vector<std::string>{
                                     "t.cir:6: V1 a 0 1",
                                     "t.cir:7: R1 a 0 1k$x",
                                     "t.cir:8: R2 a 0 2k",
                                     "t.cir:9: R3 a 0 3k",
                                     "t.cir:10: R4 a$b 0 4k",
                                     "t.cir:11: R5 a b 5k IC=1",
                                 }));
}

// Checked against ngspice-39's listing of the same files, but for the
// skipped section of the top file, which ngspice refuses, and the line after
// .end, which ngspice reads.
TEST_F(DeckFiles, IncludesAndLibrarySectionsReadInPlace) {
    const std::string top = Write("top.cir", "top\n"
                                             "R1 a 0 1k\n"
                                             ".include sub/a.inc\n"
                                             ".lib \"sub/models.lib\" fast\n"
                                             ".lib local\n"
                                             "R9 skipped 0 1\n"
                                             ".endl\n"
                                             ".INC 'sub/d.inc'\n"
                                             ".end\n"
                                             ".include never.inc\n");
    Write("sub/a.inc", "Ra a b 1\n.include b.inc\n.end\nRc b 0 1\n");
    Write("sub/b.inc", "Rb b 0 1\n");
    Write("sub/c.inc", "Rc2 c 0 1\n");
    Write("sub/d.inc", "Rd d 0 1\n");
    // Rx stands outside the sections and Rslow in one that was not asked for, so neither appears.
    // Section fast reads common from the same file, which is no loop because the sections differ,
    // and common finds COMMON whatever the case.
    Write("sub/models.lib", "* models\n"
                            "Rx outside 0 1\n"
                            ".lib slow\n"
                            "Rslow a 0 1\n"
                            ".endl\n"
                            ".lib fast\n"
                            "Rfast a 0 1\n"
                            ".lib models.lib common\n"
                            ".endl fast\n"
                            ".lib COMMON\n"
                            "Rcommon a 0 1\n"
                            ".include c.inc\n"
                            ".endl\n");
    const sim::Deck deck = sim::ReadDeck(top);
    EXPECT_EQ(deck.title, "top");
    EXPECT_EQ(Listing(deck, dir_), (std::vector<std::string>{
                                       "top.cir:2: R1 a 0 1k",
                                       "sub/a.inc:1: Ra a b 1",
                                       "sub/b.inc:1: Rb b 0 1",
                                       "sub/a.inc:4: Rc b 0 1",
                                       "sub/models.lib:7: Rfast a 0 1",
                                       "sub/models.lib:11: Rcommon a 0 1",
                                       "sub/c.inc:1: Rc2 c 0 1",
                                       "sub/d.inc:1: Rd d 0 1",
                                   }));
}

// The cases share one scratch folder, so files of earlier ones are still there when a later one
// runs. A name that has to be missing, such as nope.inc or gone.inc, must therefore not be written
// by another case.
TEST_F(DeckFiles, ReadingErrorsNameTheFileAndLineOfTheCause) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files; // the first is the top file
        std::string file;                                        // where the error is
        int line;
        std::string message;
    } cases[] = {
        {{{"t.cir", "t\nR1 a 0 1\n.include nope.inc\n"}}, "t.cir", 3, "cannot read the included file '"},
        {{{"t.cir", "t\n.include a.inc\n"}, {"a.inc", "R1 a 0 1\n.inc gone.inc\n"}}, "a.inc", 2,
         "cannot read the included file '" + Path("gone.inc") + "'"},
        {{{"t.cir", "t\n.include sub\n"}, {"sub/x", ""}}, "t.cir", 2, "cannot read the included file"},
        {{{"t.cir", "t\n.include a.inc\n"}, {"a.inc", ".include b.inc\n"}, {"b.inc", "R1 a 0 1\n.include a.inc\n"}},
         "b.inc", 2,
         "include loop: " + Path("t.cir") + " -> " + Path("a.inc") + " -> " + Path("b.inc") + " -> " + Path("a.inc")},
        {{{"t.cir", "t\n.lib m.lib fast\n"}, {"m.lib", ".lib fast\n.lib m.lib fast\n.endl\n"}}, "m.lib", 2,
         "include loop: "},
        {{{"t.cir", "t\n.lib m.lib typ\n"}, {"m.lib", ".lib fast\n.endl\n"}}, "t.cir", 2, "no section 'typ' in "},
        {{{"t.cir", "t\n.lib m.lib fast\n"}, {"m.lib", "* m\n.lib fast\nR1 a 0 1\n"}}, "m.lib", 2,
         "section 'fast' has no .endl"},
        {{{"t.cir", "t\n.lib m.lib fast\n"}, {"m.lib", ".lib fast\n.lib slow\n.endl\n"}}, "m.lib", 2,
         ".lib slow inside section 'fast'"},
        {{{"t.cir", "t\nR1 a 0 1\n.endl\n"}}, "t.cir", 3, ".endl without '.lib SECTION'"},
        {{{"t.cir", "t\n.include\n"}}, "t.cir", 2, ".include: expected '.include FILE'"},
        {{{"t.cir", "t\n.lib a b c\n"}}, "t.cir", 2, ".lib: expected '.lib FILE SECTION'"},
        {{{"t.cir", "t\n.include \"a b.inc\n"}}, "t.cir", 2, "the quote \" is not closed"},
        {{{"t.cir", "t\n.include a.inc\n"}, {"a.inc", "\n+ 1k\n"}}, "a.inc", 2, "'+' continues no line"},
    };
    for (const Case &c : cases) {
        for (const auto &f : c.files) Write(f.first, f.second);
        try {
            sim::ReadDeck(Path(c.files[0].first));
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const sim::InputError &e) {
            // The cause may lie in an included file, so the file is compared as well as the line.
            EXPECT_EQ(e.file, Path(c.file)) << e.what();
            EXPECT_EQ(e.line, c.line) << e.what();
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.what();
        }
    }
}

// Files that include the next, deeper than the bound: refused at the include
// that passes it, however the chain goes on.
TEST_F(DeckFiles, IncludesNestNoDeeperThanTheBound) {
    Write("t.cir", "t\n.include f1.inc\n");
    // Each file includes the next, and the last one names a file that is not written. Without the
    // bound the chain would end in a different error, for the unreadable file.
    for (int i = 1; i <= sim::kMaxIncludeDepth + 5; ++i)
        Write("f" + std::to_string(i) + ".inc", ".include f" + std::to_string(i + 1) + ".inc\n");
    try {
        sim::ReadDeck(Path("t.cir"));
        ADD_FAILURE() << "accepted";
    } catch (const sim::InputError &e) {
        // The top file counts as the first, so f1 is the second and f63 the 64th. Its include of
        // f64 would open a 65th file, so the error is placed in f63.
        EXPECT_EQ(e.file, Path("f" + std::to_string(sim::kMaxIncludeDepth - 1) + ".inc")) << e.what();
        // The 64 is spelled out here, so a change of kMaxIncludeDepth has to change this text too.
        EXPECT_EQ(e.message, "includes nest deeper than 64 files");
    }
    try {
        sim::ReadDeck(Path("none.cir"));
        ADD_FAILURE() << "accepted";
    } catch (const sim::InputError &e) {
        // No line asked for the top file, so the text goes from the path straight to the message,
        // with no line number.
        EXPECT_EQ(std::string(e.what()), Path("none.cir") + ": cannot read the netlist");
    }
}

// Blanks and commas separate tokens, while "=" and parentheses are tokens of their own. Inside
// braces or quotes they are plain text, so "{ max(a, b) }" stays whole with its blanks. Quotes
// come out as braces around the same text: 'rb*2' gives {rb*2}, and '{b}' gives {{b}}.
TEST(Tokenize, BracesAndQuotesHoldOneTokenWhateverIsInside) {
    const struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"R1 a b {2 * (rg + 1)}", {"R1", "a", "b", "{2 * (rg + 1)}"}},
        {"N1 a,b c m RBASE='rb*2' X={ max(a, b) }", {"N1", "a", "b", "c", "m", "RBASE", "=", "{rb*2}", "X", "=", "{ max(a, b) }"}},
        {"V1 a 0 PULSE(0,1 2n)", {"V1", "a", "0", "PULSE", "(", "0", "1", "2n", ")"}},
        {".param c = {a+b}", {".param", "c", "=", "{a+b}"}},
        {"x{a}y '{b}'", {"x", "{a}", "y", "{{b}}"}},
    };
    for (const auto &c : cases) EXPECT_EQ(sim::Tokenize({"t.cir", 4, c.text}).tokens, c.tokens) << c.text;
    // Columns count from 1, so the bracket after "R1 a b " is at column 8. In "{{rg}" the one
    // closing brace ends the inner pair, and the error points at the outer brace, which is still
    // open.
    for (const auto &bad : {std::pair<const char *, const char *>{"R1 a b {2*rg", "'{' at column 8 is not closed by '}'"},
                            {"R1 a b {{rg}", "'{' at column 8 is not closed by '}'"},
                            {"R1 a b 'rg", "''' at column 8 is not closed by '''"}}) {
        try {
            sim::Tokenize({"t.cir", 4, bad.first});
            ADD_FAILURE() << "accepted: " << bad.first;
        } catch (const sim::InputError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("t.cir:4: ") + bad.second);
        }
    }
}

} // namespace
