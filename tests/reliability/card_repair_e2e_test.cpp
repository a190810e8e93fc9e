// readercard-tool check and repair on what a dead import or a planted
// file leaves beside the card file: check tells it and writes nothing,
// repair cuts off only what a genuine journal names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "files/files.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

const support::Reader kSomov{
    "Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}};
const support::Reader kPetrova{"Петрова А.Б.", "89161234567", "29.02.1960", {}, {}};

class CardRepairTest : public ::testing::Test {
 protected:
  std::string CardPath() const { return scratch_ / "DataCard.dat"; }
  std::string JournalPath() const { return CardPath() + ".journal"; }
  std::string Card() const { return support::ReadFileBytes(CardPath()); }

  e2e::PipeResult Run(std::vector<std::string> args) const {
    e2e::SessionOptions options =
        e2e::ProgramSession("readercard-tool", scratch_.Path(), {}, std::move(args));
    return e2e::RunWithPipes(options, {}, 20000);
  }

  support::TempDir scratch_{"card-repair"};
};

// An import killed before its commit leaves its journal and some of its
// records: check reports the unfinished batch, repair takes it all back.
TEST_F(CardRepairTest, UnfinishedImportIsToldByCheckAndCutBackByRepair) {
  const std::string before = support::CardFileBytes({kSomov});
  const std::string batch = support::CardFileBytes({kPetrova, kPetrova});
  const std::string journal = files::BatchJournalBytesOf(static_cast<std::int64_t>(before.size()));
  for (std::size_t written : {batch.size() / 2 + 7, batch.size()}) {
    SCOPED_TRACE(std::to_string(written) + " bytes of the batch written");
    support::WriteFileBytes(CardPath(), before + batch.substr(0, written));
    support::WriteFileBytes(JournalPath(), journal);
    const std::string told =
        "readercard-tool: DataCard.dat: незаконченный импорт: " + std::to_string(written) +
        " байт после целых записей (их 1)";

    e2e::PipeResult checked = Run({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.errors,
              told + " по журналу DataCard.dat.journal, его уберёт repair\n" +
                  "readercard-tool: DataCard.dat: прочитано записей: 1, найдено ошибок: 1\n");
    EXPECT_TRUE(Card() == before + batch.substr(0, written)) << "check never writes";
    EXPECT_TRUE(support::ReadFileBytes(JournalPath()) == journal);

    e2e::PipeResult repaired = Run({"repair"});
    EXPECT_EQ(repaired.status, 0);
    EXPECT_EQ(repaired.errors, told + " убрано по журналу DataCard.dat.journal\n");
    EXPECT_TRUE(Card() == before);
    EXPECT_FALSE(std::filesystem::exists(JournalPath()));
    EXPECT_FALSE(std::filesystem::exists(CardPath() + ".tail"));
    EXPECT_EQ(Run({"check"}).status, 0);
  }
}

// Export of a card file that its user may only read: an unfinished import
// left in it is named as check names it, and only the whole records go out.
TEST_F(CardRepairTest, ExportOfAFileItMayOnlyReadNamesTheUnfinishedImport) {
  const std::string before = support::CardFileBytes({kSomov});
  const std::string batch = support::CardFileBytes({kPetrova}).substr(0, 100);
  support::WriteFileBytes(CardPath(), before + batch);
  support::WriteFileBytes(JournalPath(),
                          files::BatchJournalBytesOf(static_cast<std::int64_t>(before.size())));
  e2e::SessionOptions options =
      e2e::ProgramSession("readercard-tool", scratch_.Path(), {}, {"export"});
  if (!e2e::RunAsNobodyWhenRoot(options, scratch_.Path())) {
    GTEST_SKIP() << "another user cannot reach " << scratch_.Path();
  }
  ASSERT_EQ(::chmod(CardPath().c_str(), 0644), 0);
  e2e::PipeResult exported = e2e::RunWithPipes(options, {}, 20000);
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.errors,
            "readercard-tool: DataCard.dat: незаконченный импорт: 100 байт после целых записей "
            "(их 1) не выгружено\n");
  EXPECT_EQ(std::count(exported.output.begin(), exported.output.end(), '\n'), 2) << exported.output;
  EXPECT_TRUE(Card() == before + batch) << "export never writes";
}

// Where something else stood at the journal's name, a desk journaled its
// append under a name of its own: check and repair name that journal, the
// one they read, and repair also removes what stands at the usual name.
TEST_F(CardRepairTest, TornAppendUnderADesksOwnJournalIsToldByThatJournal) {
  const std::string before = support::CardFileBytes({kSomov});
  const std::string added = support::CardFileBytes({kPetrova});
  support::WriteFileBytes(CardPath(), before + added.substr(0, 100));
  support::WriteFileBytes(
      JournalPath() + ".4242",
      support::AppendJournalBytes(static_cast<std::int64_t>(before.size()), added));
  ASSERT_EQ(::mkfifo(JournalPath().c_str(), 0600), 0);
  const std::string told =
      "readercard-tool: DataCard.dat: незаконченное добавление: 100 байт после целых записей (их "
      "1)";
  const std::string stray =
      "readercard-tool: DataCard.dat: DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO "
      "или "
      "каталог), файл базы не меняет; его уберёт repair\n";

  e2e::PipeResult checked = Run({"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.errors,
            stray + told +
                " по журналу DataCard.dat.journal.4242, его уберёт repair\n"
                "readercard-tool: DataCard.dat: прочитано записей: 1, найдено ошибок: 2\n");

  e2e::PipeResult repaired = Run({"repair"});
  EXPECT_EQ(repaired.status, 0);
  EXPECT_EQ(repaired.errors,
            "readercard-tool: DataCard.dat: убрано DataCard.dat.journal: не журнал, ничего не "
            "отрезано\n" +
                told + " убрано по журналу DataCard.dat.journal.4242\n");
  EXPECT_TRUE(Card() == before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(JournalPath())));
  EXPECT_FALSE(std::filesystem::exists(JournalPath() + ".4242"));
  EXPECT_EQ(Run({"check"}).status, 0);
}

// What another user plants at the journal's name is never a journal:
// check warns of it and writes nothing, repair removes it and cuts
// nothing for it, whatever it names.
TEST_F(CardRepairTest, PlantedJournalIsToldAndRemovedButCutsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const std::string card = support::CardFileBytes({kSomov, kPetrova});
  const std::string last = support::CardFileBytes({kPetrova});
  std::string other = last;
  other[1] ^= 1;
  // The size before the last record and a record other than it: a genuine
  // journal like this one would cut the last reader away.
  const std::string cutting =
      support::AppendJournalBytes(static_cast<std::int64_t>(card.size() - last.size()), other);
  const std::string victim = scratch_ / "victim";
  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"another user's journal",
       [&cutting](const std::string& name) {
         support::WriteFileBytes(name, cutting);
         ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
       }},
      {"a link",
       [&victim](const std::string& name) {
         ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }},
      {"a directory", [](const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0777), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    support::WriteFileBytes(CardPath(), card);
    support::WriteFileBytes(victim, cutting);
    c.plant(JournalPath());

    e2e::PipeResult checked = Run({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(
        checked.errors,
        "readercard-tool: DataCard.dat: DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO "
        "или "
        "каталог), файл базы не меняет; его "
        "уберёт repair\nreadercard-tool: DataCard.dat: прочитано записей: 2, найдено ошибок: 1\n");
    EXPECT_TRUE(Card() == card);

    e2e::PipeResult repaired = Run({"repair"});
    EXPECT_EQ(repaired.status, 0);
    EXPECT_EQ(repaired.errors,
              "readercard-tool: DataCard.dat: убрано DataCard.dat.journal: не журнал, ничего не "
              "отрезано\n");
    EXPECT_TRUE(Card() == card);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(JournalPath())));
    EXPECT_TRUE(support::ReadFileBytes(victim) == cutting) << "a link's target is left";
    EXPECT_EQ(Run({"check"}).status, 0);
  }
}

// In a sticky directory another user's object at the journal's name is
// one that this user may not remove: check and repair name its owner and
// the directory's, who alone may, and it keeps neither from status 0,
// since it never cuts a record.
TEST_F(CardRepairTest, AnObjectThisUserMayNotRemoveIsToldWithWhoMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  e2e::SessionOptions options = e2e::ProgramSession("readercard-tool", scratch_.Path());
  if (!e2e::RunAsNobodyWhenRoot(options, scratch_.Path())) {
    GTEST_SKIP() << "nobody cannot reach " << scratch_.Path();
  }
  ASSERT_EQ(::chmod(scratch_.Path().c_str(), 01777), 0);
  const std::string card = support::CardFileBytes({kSomov});
  support::WriteFileBytes(CardPath(), card);
  ASSERT_EQ(::chown(CardPath().c_str(), 65534, 65534), 0);
  support::WriteFileBytes(JournalPath(), "planted");
  ASSERT_EQ(::chown(JournalPath().c_str(), 12345, 12345), 0);
  const std::string odd =
      "DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO или каталог), файл базы не "
      "меняет; ";
  const std::string owners =
      "его владелец 12345; убрать его может только владелец или владелец каталога (root)";
  auto run = [&options](const char* command) {
    options.args = {command};
    return e2e::RunWithPipes(options, {}, 20000);
  };
  e2e::PipeResult checked = run("check");
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.errors,
            "readercard-tool: DataCard.dat: " + odd + owners +
                "\nreadercard-tool: DataCard.dat: прочитано записей: 1, найдено ошибок: 0\n");
  e2e::PipeResult repaired = run("repair");
  EXPECT_EQ(repaired.status, 0);
  EXPECT_EQ(repaired.errors,
            "readercard-tool: DataCard.dat: не убрано DataCard.dat.journal (не журнал, ничего не "
            "отрезает): " +
                owners + "\n");
  EXPECT_TRUE(Card() == card);
  EXPECT_EQ(support::ReadFileBytes(JournalPath()), "planted");
  EXPECT_EQ(run("check").status, 0);
}

// repair cuts only the card file it was told of: a link at its name (a
// group member's, leading to the desk user's own file, or the user's own)
// and, in a directory that others may write, a second name of another
// file are refused by the name, and nothing is cut or saved.
TEST_F(CardRepairTest, RepairRefusesALinkOrASecondNameAtTheCardFilesName) {
  if (::geteuid() != 0) GTEST_SKIP() << "another member's link needs root";
  constexpr uid_t kUser = 12347, kMember = 12348;
  constexpr gid_t kGroup = 12349;
  const std::string damaged = support::CardFileBytes({kSomov}, "tail of a private file");
  support::TempDir elsewhere("users-own");
  const std::string victim = elsewhere / "precious";
  struct Case {
    const char* label;
    std::function<void()> plant;
  };
  e2e::SessionOptions options =
      e2e::ProgramSession("readercard-tool", scratch_.Path(), {}, {"repair"});
  if (!e2e::RunAsNobodyWhenRoot(options, scratch_.Path())) {
    GTEST_SKIP() << "another user cannot reach " << scratch_.Path();
  }
  options.uid = kUser;
  options.gid = kGroup;
  ASSERT_EQ(::chown(scratch_.Path().c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(scratch_.Path().c_str(), 02770), 0);
  const Case cases[] = {
      {"a member's link",
       [&] {
         ASSERT_EQ(::symlink(victim.c_str(), CardPath().c_str()), 0);
         ASSERT_EQ(::lchown(CardPath().c_str(), kMember, kGroup), 0);
       }},
      {"the user's own link",
       [&] {
         ASSERT_EQ(::symlink(victim.c_str(), CardPath().c_str()), 0);
         ASSERT_EQ(::lchown(CardPath().c_str(), kUser, kGroup), 0);
       }},
      {"a second name", [&] { ASSERT_EQ(::link(victim.c_str(), CardPath().c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(CardPath());
    support::WriteFileBytes(victim, damaged);
    ASSERT_EQ(::chown(victim.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chown(elsewhere.Path().c_str(), kUser, kUser), 0);
    c.plant();
    e2e::PipeResult repaired = e2e::RunWithPipes(options, {}, 20000);
    EXPECT_EQ(repaired.status, 3);
    EXPECT_EQ(repaired.errors,
              "readercard-tool: DataCard.dat: ссылка или второе имя файла; repair режет только "
              "сам файл картотеки\n");
    EXPECT_TRUE(support::ReadFileBytes(victim) == damaged) << "nothing cut";
    EXPECT_FALSE(std::filesystem::exists(CardPath() + ".tail"));
  }
  // A member's link at the tail's name: the tail is not saved through it.
  std::filesystem::remove(CardPath());
  support::WriteFileBytes(CardPath(), damaged);
  ASSERT_EQ(::chown(CardPath().c_str(), kUser, kGroup), 0);
  const std::string tail = CardPath() + ".tail";
  ASSERT_EQ(::symlink(victim.c_str(), tail.c_str()), 0);
  ASSERT_EQ(::lchown(tail.c_str(), kMember, kGroup), 0);
  support::WriteFileBytes(victim, "");
  e2e::PipeResult repaired = e2e::RunWithPipes(options, {}, 20000);
  EXPECT_EQ(repaired.status, 3);
  EXPECT_EQ(repaired.errors,
            "readercard-tool: DataCard.dat: хвост не отрезан\n"
            "readercard-tool: DataCard.dat.tail: File exists\n");
  EXPECT_EQ(support::ReadFileBytes(victim), "");
  EXPECT_TRUE(Card() == damaged);
}

// The bytes cut off are readable by no more users than the card file: the
// tail takes its permission bits at most, whatever the umask lets through.
TEST_F(CardRepairTest, TheTailFileIsNoWiderThanTheCardFile) {
  for (mode_t mode : {0600u, 0640u, 0660u}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(CardPath() + ".tail");
    support::WriteFileBytes(CardPath(), support::CardFileBytes({kSomov}, "xyz"));
    ASSERT_EQ(::chmod(CardPath().c_str(), mode), 0);
    e2e::SessionOptions options =
        e2e::ProgramSession("readercard-tool", scratch_.Path(), {}, {"repair"});
    options.program = "sh";
    options.args = {"-c", "umask 0; exec \"$0\" repair", e2e::ProgramPath("readercard-tool")};
    e2e::PipeResult repaired = e2e::RunWithPipes(options, {}, 20000);
    EXPECT_EQ(repaired.status, 0) << repaired.errors;
    struct stat tail {};
    ASSERT_EQ(::stat((CardPath() + ".tail").c_str(), &tail), 0);
    EXPECT_EQ(tail.st_mode & 07777, mode);
    EXPECT_EQ(support::ReadFileBytes(CardPath() + ".tail"), "xyz");
  }
}

}  // namespace
