/*
 * Exercises saving a routine with its steps to a JSON file and loading such a file back as a new
 * routine, against a real database in a temporary folder. The fixture opens the database and
 * creates both tables before each test; a scripted shell stands in for the file dialogs. For an
 * export, the helper queues a path, runs the export and reads the written bytes back; for an
 * import, it writes the bytes, queues that path and returns the status. Tests then compare exact
 * bytes, stored rows or error texts. The last two call the codec and the file reader directly,
 * without database or dialogs.
 */
#include "routines/routine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/routine_sequence_store.h"
#include "store/routine_store.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// A shell whose dialogs answer from a queue ("" = cancelled) and remember what they were asked.
class ScriptedShell : public Shell {
 public:
  std::string SaveFileDialog(const DialogOptions& options) override { return Answer(options); }
  std::string OpenFileDialog(const DialogOptions& options) override { return Answer(options); }
  void Emit(std::string_view, std::string_view) override {}

  // Used up front to back, one per dialog, so a path must be queued before the call that opens the
  // dialog. An empty queue counts as a cancelled dialog.
  std::deque<std::string> answers;
  std::vector<DialogOptions> asked;

 private:
  std::string Answer(const DialogOptions& options) {
    // Recorded before an answer is looked for, so a cancelled dialog is listed too. An empty
    // `asked` therefore proves that no dialog was opened at all.
    asked.push_back(options);
    if (answers.empty()) return "";
    std::string path = answers.front();
    answers.pop_front();
    return path;
  }
};

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line ends untouched, which the byte-for-byte comparisons rely on. A file
  // that can't be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before an import opens it. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Fills in only what the tests vary. The other fields keep their defaults, which show up in the
// export as false, 0 or null, and the step's own ID comes from the insert.
RoutineSequence Step(int64_t routine_id, int64_t order, int64_t data_source, std::string title,
                     std::string description = "") {
  RoutineSequence step;
  step.RoutineID = routine_id;
  step.Order = order;
  step.DataSource = data_source;
  step.Title = std::move(title);
  step.Description = std::move(description);
  return step;
}

class RoutineFileTest : public testing::Test {
 protected:
  // The stores are rebuilt here around the open database, since the members start out without one.
  // A failed ASSERT in SetUp keeps the test body from running without its tables.
  void SetUp() override {
    database_ = std::make_unique<Database>(dir_.File("quelvorin.db").string());
    routines_ = RoutineStore(database_.get());
    steps_ = RoutineSequenceStore(database_.get());
    ASSERT_TRUE(routines_.CreateRoutineTable().ok());
    ASSERT_TRUE(steps_.CreateRoutineSequenceTable().ok());
  }

  int64_t AddRoutine(std::string name, std::string description = "", int64_t remote_id = 0) {
    Routines routine;
    routine.Name = std::move(name);
    routine.Description = std::move(description);
    routine.RemoteID = remote_id;
    auto id = routines_.InsertRoutine(routine);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // A failed insert is reported and gives 0.
    EXPECT_TRUE(id.ok()) << id.error_text();
    return id.ok() ? *id : 0;
  }

  void AddStep(const RoutineSequence& step) {
    auto added = steps_.CreateRoutineSequence(step);
    ASSERT_TRUE(added.ok()) << added.error_text();
  }

  std::string Export(int64_t routine_id) {
    shell_.answers.push_back(dir_.File("export.json").string());
    Status exported = ExportRoutineFile(routines_, steps_, shell_, routine_id);
    EXPECT_TRUE(exported.ok()) << exported.error_text();
    return ReadFile(dir_.File("export.json"));
  }

  Status Import(const std::string& bytes) {
    WriteFile(dir_.File("import.json"), bytes);
    shell_.answers.push_back(dir_.File("import.json").string());
    return ImportRoutineFile(routines_, steps_, shell_);
  }

  size_t RoutineCount() {
    auto all = routines_.GetRoutinesByName(std::nullopt);
    EXPECT_TRUE(all.ok());
    return all.ok() ? all->size() : 0;
  }

  // Counts the rows of the whole table with plain SQL, so it also finds steps filed under a wrong
  // or missing routine, which a listing by routine would not show.
  size_t StepRowCount() {
    auto rows = database_->Query("SELECT COUNT(*) FROM RoutineSequence");
    EXPECT_TRUE(rows.ok());
    // If the query fails, -1 turns into the largest size_t on return, which can't be mistaken for
    // the 0 or 1 rows the tests expect.
    int64_t count = -1;
    if (rows.ok() && rows->Next()) {
      EXPECT_TRUE(rows->Scan(count).ok());
    }
    return static_cast<size_t>(count);
  }

  // Members are destroyed in reverse order, so the folder outlives the database file in it, and
  // the database outlives the stores that were given its pointer.
  test::TempDir dir_;
  std::unique_ptr<Database> database_;
  RoutineStore routines_;
  RoutineSequenceStore steps_;
  ScriptedShell shell_;
};

TEST_F(RoutineFileTest, ExportsTheWorkedExampleByteForByteAndProposesTheName) {
  // Routine 3: two routines before it, so the identifier in the file is the stored one.
  AddRoutine("One");
  AddRoutine("Two");
  ASSERT_EQ(AddRoutine("Daily"), 3);
  // The whole text is compared, so key order, the absence of spaces and of a final newline, and []
  // for a routine without steps are all fixed here.
  EXPECT_EQ(Export(3), R"({"id":3,"name":"Daily","description":"","routines_remote_id":0,"routine_list":[]})");
  ASSERT_EQ(shell_.asked.size(), 1u);
  const DialogOptions& dialog = shell_.asked[0];
  EXPECT_EQ(dialog.title, "Quelvorin - Routine Export");
  EXPECT_EQ(dialog.default_file_name, "Quelvorin - Daily.json");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].display_name, "Quelvorin Routines (*.json)");
  EXPECT_EQ(dialog.filters[0].pattern, "*.json");
  EXPECT_TRUE(dialog.can_create_directories);
  struct stat info {};
  ASSERT_EQ(::stat(dir_.File("export.json").c_str(), &info), 0);
  // Only the owner's read and write bits are checked; the group and other bits may be anything.
  EXPECT_EQ(info.st_mode & 0600, 0600);
}

TEST_F(RoutineFileTest, ExportsStepsInOrderWithEveryKeyInFieldOrderAndEscapedTexts) {
  int64_t id = AddRoutine("A<b>&c", "line\u2028sep\u2029 \"q\" é", 12);
  // Added in reverse on purpose: the step with order 2 gets ID 1 and the one with order 1 gets ID
  // 2. The file must list ID 2 first, which shows that it sorts by order and not by ID.
  AddStep(Step(id, 2, 900, "Second", "x&y"));
  AddStep(Step(id, 1, 800, "First"));
  std::string expected =
      R"({"id":1,"name":"A\u003cb\u003e\u0026c","description":"line\u2028sep\u2029 \"q\" é","routines_remote_id":12,)"
      R"("routine_list":[)"
      R"({"id":2,"routine_id":1,"routine_remote_id":0,"order":1,"expanded":false,"data_source":800,"title":"First",)"
      R"("description":"","enabled":false,"input_data":null,"output_date":null,"template":null},)"
      R"({"id":1,"routine_id":1,"routine_remote_id":0,"order":2,"expanded":false,"data_source":900,"title":"Second",)"
      R"("description":"x\u0026y","enabled":false,"input_data":null,"output_date":null,"template":null}]})";
  EXPECT_EQ(Export(id), expected);
}

TEST_F(RoutineFileTest, ExportThenImportMakesASecondRoutineWithCopiesOfEveryStep) {
  int64_t first = AddRoutine("Night <run> & co", "desc", 5);
  AddStep(Step(first, 1, 100, "Parts", "load parts"));
  AddStep(Step(first, 2, 200, "Prices"));
  std::string file = Export(first);

  ASSERT_TRUE(Import(file).ok());
  EXPECT_EQ(shell_.asked.back().title, "Quelvorin - Routine Import");
  EXPECT_EQ(shell_.asked.back().default_file_name, "");
  auto copies = routines_.GetRoutinesByName(std::string("Night <run> & co"));
  ASSERT_TRUE(copies.ok());
  ASSERT_EQ(copies->size(), 2u);
  // The listing's order isn't assumed: whichever of the two isn't the original is the copy.
  int64_t second = (*copies)[0].ID == first ? (*copies)[1].ID : (*copies)[0].ID;
  EXPECT_NE(second, first);
  auto copied = routines_.GetRoutineByID(second);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->Description, "desc");
  EXPECT_EQ(copied->RemoteID, 5);

  auto original_steps = steps_.GetAllRoutineSequences(first);
  auto copied_steps = steps_.GetAllRoutineSequences(second);
  ASSERT_TRUE(original_steps.ok() && copied_steps.ok());
  ASSERT_EQ(original_steps->size(), 2u);
  ASSERT_EQ(copied_steps->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Copies get IDs of their own, while order, data source and texts are carried over unchanged.
    EXPECT_NE((*copied_steps)[i].ID, (*original_steps)[i].ID);
    EXPECT_EQ((*copied_steps)[i].RoutineID, second);
    EXPECT_EQ((*copied_steps)[i].Order, (*original_steps)[i].Order);
    EXPECT_EQ((*copied_steps)[i].DataSource, (*original_steps)[i].DataSource);
    EXPECT_EQ((*copied_steps)[i].Title, (*original_steps)[i].Title);
    EXPECT_EQ((*copied_steps)[i].Description, (*original_steps)[i].Description);
  }
}

TEST_F(RoutineFileTest, ImportMatchesKeysRegardlessOfCaseAndAttachesStepsToTheNewRoutine) {
  AddRoutine("Existing");
  // The file's ID 77 and the step's routine ID 999 must both be dropped: "Existing" holds ID 1, so
  // the import becomes routine 2 and its step belongs to 2. Unknown keys are passed over.
  ASSERT_TRUE(Import(R"({"ID":77,"NAME":"Imported","Description":"d","Routines_Remote_ID":4,"unknown":[1,2],)"
                     R"("Routine_List":[{"ROUTINE_ID":999,"Order":3,"DATA_SOURCE":55,"Title":"T","extra":{},)"
                     R"("template":{"name":"x"},"input_data":[],"output_date":[]}]})")
                  .ok());
  auto imported = routines_.GetRoutinesByName(std::string("Imported"));
  ASSERT_TRUE(imported.ok());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0].ID, 2);
  EXPECT_EQ((*imported)[0].Description, "d");
  EXPECT_EQ((*imported)[0].RemoteID, 4);
  auto steps = steps_.GetAllRoutineSequences(2);
  ASSERT_TRUE(steps.ok());
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].Order, 3);
  EXPECT_EQ((*steps)[0].DataSource, 55);
  EXPECT_EQ((*steps)[0].Title, "T");
  EXPECT_EQ(StepRowCount(), 1u);
}

// A missing, zero or null ID counts as nothing to import, not as an error: the status is ok, yet
// neither the routine nor the step in the first file is stored.
TEST_F(RoutineFileTest, FileWithoutNonZeroIdStoresNothingAndSucceeds) {
  for (const char* file : {R"({"name":"No id","routine_list":[{"title":"s"}]})",
                           R"({"id":0,"name":"Zero id"})", R"({"id":null,"name":"Null id"})"}) {
    Status imported = Import(file);
    EXPECT_TRUE(imported.ok()) << file << ": " << imported.error_text();
  }
  EXPECT_EQ(RoutineCount(), 0u);
  EXPECT_EQ(StepRowCount(), 0u);
}

TEST_F(RoutineFileTest, BadFilesStoreNothingAndReturnTheErrorOfTheirStep) {
  struct Case {
    std::string bytes;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"not json", "GenerateExport: Open file unmarshall: "},
      {R"([{"id":1,"name":"In a list"}])", "GenerateExport: Open file unmarshall: "},
      {R"({"id":1,"name":"Text order","routine_list":[{"order":"first"}]})", "GenerateExport: Open file unmarshall: "},
      {R"({"id":"1","name":"Text id"})", "GenerateExport: Open file unmarshall: "},
      {R"({"id":1,"name":"Bad template","routine_list":[{"template":"x"}]})",
       "GenerateExport: Open file unmarshall: "},
      {std::string(R"({"id":1,"name":")") + std::string(kMaxRoutineFileBytes, 'x') + "\"}",
       "GenerateExport: Open file: "},
  };
  for (const auto& c : cases) {
    Status imported = Import(c.bytes);
    ASSERT_FALSE(imported.ok()) << c.bytes.substr(0, 60);
    // rfind from position 0 can only match at the start, so this tests for the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(imported.error_text().rfind(c.error_prefix, 0), 0u) << imported.error_text();
  }
  EXPECT_EQ(RoutineCount(), 0u);
  EXPECT_EQ(StepRowCount(), 0u);
}

TEST_F(RoutineFileTest, CancelledDialogsSayNoFileWasSelected) {
  AddRoutine("Daily");
  // No answer is queued, so both dialogs come back cancelled. Routine 1 exists, which lets the
  // export get as far as its dialog.
  Status exported = ExportRoutineFile(routines_, steps_, shell_, 1);
  EXPECT_EQ(exported.error_text(), "GenerateExportFile: saving file dialog: no file selected");
  Status imported = ImportRoutineFile(routines_, steps_, shell_);
  EXPECT_EQ(imported.error_text(), "GenerateExport: Open file: no file selected");
  EXPECT_EQ(RoutineCount(), 1u);
}

// The routine is looked up first, so nobody is asked for a file name for something that can't be
// exported.
TEST_F(RoutineFileTest, ExportOfAMissingRoutineFailsBeforeAnyDialog) {
  Status exported = ExportRoutineFile(routines_, steps_, shell_, 42);
  EXPECT_EQ(exported.error_text().rfind("ExportRoutineSequence: GetRoutinesByID: scanning routine: ", 0), 0u)
      << exported.error_text();
  EXPECT_TRUE(shell_.asked.empty());
}

TEST_F(RoutineFileTest, AStepThatCannotBeStoredLeavesNothingHalfImported) {
  AddRoutine("Kept");
  // The trigger refuses the second of three steps, after the routine and the step "ok" have gone
  // in. ABORT undoes only the failing statement in SQLite, so the import itself has to take back
  // the earlier rows. One routine, "Kept", and no steps may remain.
  ASSERT_TRUE(database_
                  ->Exec("CREATE TRIGGER refuse_step BEFORE INSERT ON RoutineSequence WHEN NEW.Title = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'step refused'); END")
                  .ok());
  Status imported = Import(R"({"id":9,"name":"Half","routine_list":[{"title":"ok"},{"title":"boom"},{"title":"late"}]})");
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error_text(), "insert routine sequence: failed to insert routine sequence: step refused");
  EXPECT_EQ(RoutineCount(), 1u);
  EXPECT_EQ(StepRowCount(), 0u);
}

TEST(RoutineFileCodecTest, EscapesRoundTrip) {
  Routines routine;
  routine.ID = 1;
  // "&amp;" is plain text here and must come back as those five characters, not as "&". The name
  // mixes characters that are escaped in the file with é and 日本, which stay readable.
  routine.Name = "<script>&amp;\u2028\u2029\n\"\\ é 日本";
  routine.RoutineList = std::vector<RoutineSequence>{};
  auto bytes = EncodeRoutineFile(routine);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->find('<'), std::string::npos);
  EXPECT_EQ(bytes->find('&'), std::string::npos);
  EXPECT_EQ(bytes->find("\u2028"), std::string::npos);
  EXPECT_NE(bytes->find("é 日本"), std::string::npos);
  EXPECT_NE(bytes->back(), '\n');
  auto decoded = DecodeRoutineFile(*bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error_text();
  EXPECT_EQ(decoded->Name, routine.Name);
}

TEST(ReadWholeFile, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
  test::TempDir dir;
  const std::string fifo = dir.File("routine.json").string();
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test.
  // The reader has to notice the file type and return an error instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = ReadWholeFile(fifo, 1024);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error_text(), "open " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace qv
