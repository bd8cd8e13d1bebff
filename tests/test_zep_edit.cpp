// Editing project text in place: a change of a key or a parameter rewrites
// only the lines that say it (comments, blank lines, hand-written spacing
// and the order of lines stay), the lines always compile into the edited
// layout, undo and redo give back the exact text, a save writes the text
// and the project file that vantry-tool project-build makes of it, and a
// save that cannot be written leaves both files as they were.
#include "support.h"

#include "runtime/runtime.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Hand-written text: comments of every kind, blank lines, odd spacing,
// parameters in an order of their own.
const char* const hand_written = "# the title part\n"
                                 "project \"title\"\n"
                                 "scene \"scenes\\tunnel.vxl\"\n"
                                 "layers \"layers\\title.ife\"\n"
                                 "\n"
                                 "operator clear \"clear\"   # every buffer\n"
                                 "    mask colour depth\n"
                                 "    colour 0 0 0\n"
                                 "    key 0 1000 linear 1000 1000 1000\n"
                                 "\n"
                                 "# the tunnel turns\n"
                                 "operator scene \"tunnel\"\n"
                                 "  target 0\n"
                                 "  key 0    500 linear 0 90 180   # first half\n"
                                 "  key 501 1000 smooth-ends 180 270 360\n"
                                 "\n"
                                 "operator target-quad \"glow\"\n"
                                 "    tint 255 128 0\n"
                                 "    source 2\n"
                                 "    blend add\n"
                                 "    key 100 900 settle-mid 0 1000 0\n";

// The lines of `after` that differ from `before` (both the same length),
// as "N: line".
std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
    // Lines are compared by position, so one inserted line would make nearly all later ones
    // differ. The size check reports that case and prints the whole text.
    const std::vector<std::string> a = test_lines_of(before), b = test_lines_of(after);
    EXPECT_EQ(a.size(), b.size()) << after;
    std::vector<std::string> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(std::to_string(i + 1) + ": " + b[i]);
    return out;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A text that does not
// compile therefore marks the test as failed, but the caller carries on with the document as it
// is.
ZepTextDoc open_doc(const std::string& text) {
    ZepTextDoc doc;
    LoadError error;
    EXPECT_TRUE(zep_doc_open(doc, text, "title.zept", &error)) << error.message();
    return doc;
}

// The layout the document's text compiles into, encoded.
std::vector<uint8_t> compiled(const ZepTextDoc& doc) {
    // Reads the text afresh and leaves doc.layout alone. Comparing the result with the encoded
    // doc.layout therefore shows whether the text and the layout in memory still agree.
    ZepFile f;
    LoadError error;
    EXPECT_TRUE(zep_text_read(zep_doc_text(doc), "again.zept", f, &error)) << error.message();
    return zep_encode(f);
}

// Every file of a folder, those starting with '.' included.
std::vector<std::string> every_file(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts a path in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_word(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(ZepEdit, EachChangeRewritesOnlyItsOwnLines) {
    struct Case {
        const char* what;
        size_t op;
        void (*change)(ZepFile::Operator&);
        std::vector<std::string> lines; // the changed lines of the text, "N: line"
    };
    const Case cases[] = {
        {"a key's values, its comment kept",
         1,
         [](ZepFile::Operator& op) { op.keys[0].to_value = 200; },
         {"14:   key 0 500 linear 0 90 200   # first half"}},
        {"a key's start, end and curve",
         1,
         [](ZepFile::Operator& op) {
             // Three fields of one key change together and still cost one line, because a key is
             // written as a whole.
             op.keys[1].start = 480;
             op.keys[1].end = 990;
             op.keys[1].curve = ZEP_CURVE_LINEAR;
         },
         {"15:   key 480 990 linear 180 270 360"}},
        {"a colour, fields in the writer's own order",
         0,
         [](ZepFile::Operator& op) { op.params[1] = 40; },
         {"8:     colour 0 40 0"}},
        {"flags on a line of several",
         0,
         [](ZepFile::Operator& op) { op.params[6] = 1; },
         {"7:     mask colour depth stencil"}},
        {"a choice",
         2,
         [](ZepFile::Operator& op) { op.params[4] = ZEP_BLEND_SRC_COLOUR; },
         {"20:     blend colour"}},
    };
    for (const Case& c : cases) {
        ZepTextDoc doc = open_doc(hand_written);
        // The edit is made on a copy and handed over whole, so the document has to work out by
        // itself which lines are affected.
        ZepFile::Operator op = doc.layout.operators[c.op];
        c.change(op);
        std::string error;
        ASSERT_TRUE(zep_doc_set_operator(doc, c.op, op, false, &error)) << c.what << ": " << error;
        EXPECT_EQ(changed_lines(hand_written, zep_doc_text(doc)), c.lines) << c.what;
        // The expected layout comes from the untouched text with this one operator swapped in, so
        // a change that spilled into another operator would fail too.
        ZepFile expected = open_doc(hand_written).layout;
        expected.operators[c.op] = op;
        // This compares what the new text compiles into, and the next check the layout held in
        // memory. Both are needed, since either could be right while the other is stale.
        EXPECT_EQ(compiled(doc), zep_encode(expected)) << c.what;
        EXPECT_EQ(zep_encode(doc.layout), zep_encode(expected)) << c.what;
        EXPECT_TRUE(zep_doc_modified(doc)) << c.what;
    }
}

// Going back to the opening text byte for byte shows that a dropped line leaves no blank line or
// changed comment behind.
TEST(ZepEdit, AFlagThatComesAndGoesAddsAndDropsItsLine) {
    const std::string text = "project \"p\"\n"
                             "scene \"a.vxl\"\n"
                             "operator scene \"s\"  # lit\n"
                             "    target 0\n"
                             "    key 0 1000 linear 0 0 0\n"
                             "# after\n";
    ZepTextDoc doc = open_doc(text);
    ZepFile::Operator op = doc.layout.operators[0];
    // The flag has no line yet, so one is inserted after the operator's other parameters and
    // before its key, with the indent of its neighbours.
    op.params[2] = 1; // shadows
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    EXPECT_EQ(zep_doc_text(doc), "project \"p\"\n"
                                 "scene \"a.vxl\"\n"
                                 "operator scene \"s\"  # lit\n"
                                 "    target 0\n"
                                 "    shadows\n"
                                 "    key 0 1000 linear 0 0 0\n"
                                 "# after\n");
    op.params[2] = 0;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    EXPECT_EQ(zep_doc_text(doc), text);
    // A byte no word says comes as a raw line, and goes again.
    op.params[20] = 7;
    // The raw line holds the byte's index and its value, so params[20] = 7 reads "raw 20 7".
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    EXPECT_NE(zep_doc_text(doc).find("    raw 20 7\n"), std::string::npos) << zep_doc_text(doc);
    // Zero is what a byte has when no line mentions it, so the raw line is no longer needed and
    // goes.
    op.params[20] = 0;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    EXPECT_EQ(zep_doc_text(doc), text);
}

TEST(ZepEdit, TextThatSaysAByteTwiceIsRewrittenToTheEditedLayout) {
    // The raw line overrides the colour's red byte: editing the colour
    // cannot be said by the colour line alone.
    const std::string text = "project \"p\"\r\n"
                             "operator clear \"c\"\r\n"
                             "    colour 1 2 3\r\n"
                             "    raw 0 9\r\n"
                             "    # keep me\r\n"
                             "    key 0 1000 linear 1 2 3\r\n";
    ZepTextDoc doc = open_doc(text);
    // Shows that the later line wins: colour sets the byte to 1, then raw sets it to 9.
    ASSERT_EQ(doc.layout.operators[0].params[0], 9);
    ZepFile::Operator op = doc.layout.operators[0];
    // If the raw line stayed, the text would compile back to 9 whatever the colour line said, so
    // the edit has to remove it.
    op.params[0] = 50;
    op.params[1] = 60;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    ZepFile expected = open_doc(text).layout;
    expected.operators[0] = op;
    EXPECT_EQ(compiled(doc), zep_encode(expected));
    const std::string now = zep_doc_text(doc);
    // The comment and the key between and after the rewritten lines survive, and the CRLF line
    // ends are kept, also on the new colour line.
    EXPECT_NE(now.find("    # keep me\r\n"), std::string::npos) << now;
    EXPECT_NE(now.find("    key 0 1000 linear 1 2 3\r\n"), std::string::npos) << now;
    EXPECT_NE(now.find("    colour 50 60 3\r\n"), std::string::npos) << now;
    EXPECT_EQ(now.find("raw"), std::string::npos) << now;
}

TEST(ZepEdit, ATrailingLineAmongAnOperatorsLinesStaysAndTheRestIsEdited) {
    // The reader gives the lines after `trailing` to the operator before it.
    const std::string text = "operator clear \"c\"\n"
                             "trailing 2\n"
                             "    raw 1 9";
    // The last line has no line end, so the edit also has to work at the very end of the text.
    ZepTextDoc doc = open_doc(text);
    ZepFile::Operator op = doc.layout.operators[0];
    ASSERT_EQ(op.params[1], 9);
    // One byte returns to zero and another gets its first value, so a line has to go and a new one
    // has to come in the same edit.
    op.params[1] = 0;
    op.params[2] = 7;
    std::string why;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false, &why)) << why;
    ZepFile expected = open_doc(text).layout;
    expected.operators[0] = op;
    // The expected layout keeps everything but operator 0 from the original text, so this fails if
    // the trailing bytes are lost or the new line ends up with another meaning.
    EXPECT_EQ(compiled(doc), zep_encode(expected)) << zep_doc_text(doc);
    EXPECT_NE(zep_doc_text(doc).find("trailing 2"), std::string::npos) << zep_doc_text(doc);
}

// The history is walked to both ends, and the text is compared in full at each stop, not just the
// edited value.
TEST(ZepEdit, UndoAndRedoGiveBackTheExactText) {
    ZepTextDoc doc = open_doc(hand_written);
    ZepFile::Operator op = doc.layout.operators[1];
    // One drag: many values, one undo step.
    for (int v = 181; v <= 200; ++v) {
        op.keys[0].to_value = v;
        // The last argument joins a change to the previous undo step. It is false for 181, which
        // opens the step, and true for 182 to 200, so twenty changes make one entry.
        ASSERT_TRUE(zep_doc_set_operator(doc, 1, op, v != 181));
    }
    const std::string dragged = zep_doc_text(doc);
    ZepFile::Operator colour = doc.layout.operators[0];
    colour.params[2] = 99;
    // Passing false starts a second step, although it follows the drag directly.
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, colour, false));
    const std::string both = zep_doc_text(doc);
    EXPECT_EQ(doc.undo.size(), 2u);

    ASSERT_TRUE(zep_doc_undo(doc));
    EXPECT_EQ(zep_doc_text(doc), dragged);
    ASSERT_TRUE(zep_doc_undo(doc));
    EXPECT_EQ(zep_doc_text(doc), hand_written);
    // The document counts as unmodified once the text is back to what was opened, even though
    // there are steps left to redo.
    EXPECT_FALSE(zep_doc_modified(doc));
    EXPECT_EQ(zep_encode(doc.layout), zep_encode(open_doc(hand_written).layout));
    // With nothing left to undo the call returns false, which a caller can use as the end of the
    // history.
    EXPECT_FALSE(zep_doc_undo(doc));
    ASSERT_TRUE(zep_doc_redo(doc));
    ASSERT_TRUE(zep_doc_redo(doc));
    EXPECT_EQ(zep_doc_text(doc), both);
    // Redo has to restore the layout along with the text; this catches one moving without the
    // other.
    EXPECT_EQ(compiled(doc), zep_encode(doc.layout));
    EXPECT_FALSE(zep_doc_redo(doc));
    // A new change after an undo drops what could be redone.
    ASSERT_TRUE(zep_doc_undo(doc));
    // 98 differs from the undone 99, so this is a new change and not a repeat of the one that
    // could be redone.
    colour.params[2] = 98;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, colour, false));
    EXPECT_FALSE(zep_doc_redo(doc));
}

TEST(ZepEdit, ChangesBeyondParametersAndKeysAreRefused) {
    // Kept const and copied for each case, so a refused change that altered its document could not
    // affect the next case.
    const ZepTextDoc original = open_doc(hand_written);
    const struct {
        const char* what;
        void (*change)(ZepFile::Operator&);
    } cases[] = {
        {"kind", [](ZepFile::Operator& op) { op.kind = ZEP_OP_GRAB; }},
        {"label", [](ZepFile::Operator& op) { op.label = "other"; }},
        {"target", [](ZepFile::Operator& op) { op.target = 3; }},
        {"a key more", [](ZepFile::Operator& op) { op.keys.push_back(op.keys[0]); }},
    };
    for (const auto& c : cases) {
        ZepTextDoc doc = original;
        ZepFile::Operator op = doc.layout.operators[1];
        c.change(op);
        std::string error;
        // A refusal must be complete: a reason is given, the text stays as it was and no undo step
        // is left for a change that did not happen.
        EXPECT_FALSE(zep_doc_set_operator(doc, 1, op, false, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(zep_doc_text(doc), hand_written) << c.what;
        EXPECT_TRUE(doc.undo.empty()) << c.what;
    }
    ZepTextDoc doc = original;
    // The text has three operators, so index 3 is one past the last. The operator passed in is
    // valid, which leaves the index as the only reason to refuse.
    EXPECT_FALSE(zep_doc_set_operator(doc, 3, doc.layout.operators[0], false));
}

TEST(ZepEdit, ADocumentPutsItsValuesIntoTheLoadedProject) {
    ZepTextDoc doc = open_doc(hand_written);
    // A loaded project's operators, as the loader makes them.
    std::vector<ZEP_Operator> ops(doc.layout.operators.size());
    // Sized before the loop so the inner vectors never move: each ops[i].keys points into keys[i],
    // which has to stay alive and unchanged in size as long as the project is used.
    std::vector<std::vector<ZEP_Key>> keys(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        // The keys are copied, so the project has storage of its own and a change in the document
        // reaches it only through zep_doc_apply.
        keys[i] = doc.layout.operators[i].keys;
        ops[i].kind = doc.layout.operators[i].kind;
        ops[i].target = doc.layout.operators[i].target;
        std::memcpy(ops[i].params, doc.layout.operators[i].params, ZEP_PARAM_SIZE);
        ops[i].keys = keys[i].data();
        ops[i].key_count = static_cast<int32_t>(keys[i].size());
    }
    // The project only borrows the arrays held by the vectors above.
    ZEP_Project project;
    project.operators = ops.data();
    project.operator_count = static_cast<int32_t>(ops.size());

    ZepFile::Operator op = doc.layout.operators[2];
    op.keys[0].mid_value = 640;
    op.params[3] = 5;
    ASSERT_TRUE(zep_doc_set_operator(doc, 2, op, false));
    ASSERT_TRUE(zep_doc_apply(doc, project));
    EXPECT_EQ(project.operators[2].keys[0].mid_value, 640);
    EXPECT_EQ(project.operators[2].params[3], 5);
    // The undo is given the document alone, so a second apply is needed to carry the old values,
    // 1000 and 2, into the project.
    ASSERT_TRUE(zep_doc_undo(doc));
    ASSERT_TRUE(zep_doc_apply(doc, project));
    EXPECT_EQ(project.operators[2].keys[0].mid_value, 1000);
    EXPECT_EQ(project.operators[2].params[3], 2);
    // A project of another shape is left alone.
    project.operator_count = 2;
    // The project now claims two operators against the document's three, so there is no sure match
    // between them and the apply has to refuse.
    EXPECT_FALSE(zep_doc_apply(doc, project));
    project.operators = nullptr; // the arrays are the test's
}

// Three routes must give the same bytes: the project file from the save, the one the tool builds
// from the saved text, and the layout encoded in memory.
TEST(ZepEdit, SaveWritesTheTextAndTheProjectFileTheToolBuilds) {
    test_start_runtime();
    const std::string dir = test_temp_folder("zep-edit-save");
    const std::string text_path = dir + "/title.zept", project_path = dir + "/title.zep";
    // The text file exists before the save, while the project file does not, so the save has to
    // replace one and create the other.
    test_write_file(text_path, hand_written);
    ZepTextDoc doc = open_doc(hand_written);
    ZepFile::Operator op = doc.layout.operators[1];
    op.keys[1].mid_value = 300;
    ASSERT_TRUE(zep_doc_set_operator(doc, 1, op, false));
    LoadError error;
    ASSERT_TRUE(zep_doc_save(doc, text_path, project_path, &error)) << error.message();
    EXPECT_FALSE(zep_doc_modified(doc));
    const std::string saved = test_read_file(text_path);
    EXPECT_EQ(changed_lines(hand_written, saved),
              std::vector<std::string>{"15:   key 501 1000 smooth-ends 180 300 360"});
    // Checked before the tool writes built.zep into the same folder; any further name here would
    // be something the save left behind.
    EXPECT_EQ(every_file(dir), (std::vector<std::string>{"title.zep", "title.zept"}));

    const std::string built = dir + "/built.zep";
    // Paths are quoted because the command goes through the shell, where a space in the temp
    // folder's name would split an argument.
    const std::string command = shell_word(test_stage_folder() + "/vantry-tool") +
                                " project-build " + shell_word(text_path) + " " + shell_word(built);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = test_read_file(project_path);
    EXPECT_EQ(bytes, test_read_file(built));
    const std::vector<uint8_t> in_memory = zep_encode(doc.layout);
    EXPECT_EQ(bytes, std::string(in_memory.begin(), in_memory.end()));
}

// The save runs in a child process under a file size limit, and the parent then looks at what is
// left on disk.
TEST(ZepEdit, ASaveThatCannotBeWrittenLeavesBothFiles) {
    test_start_runtime();
    const std::string dir = test_temp_folder("zep-edit-failed-save");
    const std::string text_path = dir + "/title.zept", project_path = dir + "/title.zep";
    const ZepTextDoc original = open_doc(hand_written);
    const std::vector<uint8_t> project_bytes = zep_encode(original.layout);
    const std::string old_project(project_bytes.begin(), project_bytes.end());
    ZepTextDoc doc = original;
    ZepFile::Operator op = doc.layout.operators[0];
    op.params[0] = 77;
    ASSERT_TRUE(zep_doc_set_operator(doc, 0, op, false));
    const size_t text_size = zep_doc_text(doc).size();
    // The second limit is text_size + 16, so the project file has to be larger than that or
    // nothing would stop it. The margin of 64 makes sure of it.
    ASSERT_LT(text_size + 64, project_bytes.size());
    // A limit that stops the text, and one that lets the text through and
    // stops the project file.
    for (const long limit : {64L, static_cast<long>(text_size + 16)}) {
        // Both files are put back for each round, by the parent, which has no limit on its writes.
        test_write_file(text_path, hand_written);
        test_write_file(project_path, old_project);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The limit applies to a whole process and a lowered hard limit cannot normally be raised
        // again, so it is set in a child and ends with it.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, so
            // the save can return its error.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &size);
            LoadError error;
            const bool saved = zep_doc_save(doc, text_path, project_path, &error);
            const std::string message = error.message();
            // The file size limit does not apply to a pipe, so the message gets through. Exit code
            // 4 means it could not be sent, 3 that the save failed as expected and 0 that it went
            // through.
            if (write(fds[1], message.data(), message.size()) < 0) _exit(4);
            // _exit skips the exit handlers and the flushing of buffers copied from the parent,
            // which would otherwise print test output twice.
            _exit(saved ? 0 : 3);
        }
        // The parent has to close its own write end, or the read loop below would never see the
        // end of the pipe.
        close(fds[1]);
        std::string message;
        char buf[512];
        // Reading to the end before waitpid means the child cannot block on a full pipe while the
        // parent waits for it.
        for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
            message.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "limit " << limit;
        EXPECT_NE(message.find("File too large"), std::string::npos) << message;
        // In the second round the text alone fits within the limit, so finding the old one shows
        // that a failure on the project file does not leave the new text in place.
        EXPECT_EQ(test_read_file(text_path), hand_written) << "limit " << limit;
        EXPECT_EQ(test_read_file(project_path), old_project) << "limit " << limit;
        // A failed save must not leave a partly written extra file beside the two either.
        EXPECT_EQ(every_file(dir), (std::vector<std::string>{"title.zep", "title.zept"}))
            << "limit " << limit;
    }
}

TEST(ZepEdit, AProjectWithoutTextGetsTheWritersText) {
    test_start_runtime();
    const std::string dir = test_temp_folder("zep-edit-no-text");
    ZepTextDoc doc;
    // Only the layout is passed in, so the document has to make up its text, and the hand-written
    // wording plays no part.
    zep_doc_from_layout(doc, open_doc(hand_written).layout, dir + "/title.zept");
    // Nothing has been written yet, so the document counts as modified from the start, unlike one
    // opened from text.
    EXPECT_TRUE(zep_doc_modified(doc));
    LoadError error;
    ASSERT_TRUE(zep_doc_save(doc, dir + "/title.zept", dir + "/title.zep", &error))
        << error.message();
    // The saved text is exactly what zep_text_write gives for the layout, and the project file
    // below comes from that same layout.
    EXPECT_EQ(test_read_file(dir + "/title.zept"), zep_text_write(doc.layout));
    const std::vector<uint8_t> bytes = zep_encode(doc.layout);
    EXPECT_EQ(test_read_file(dir + "/title.zep"), std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(zep_doc_modified(doc));
}

} // namespace
