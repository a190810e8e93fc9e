// readercard-tool check and repair on what a dead import or a planted
// file leaves beside the card file: check tells it and writes nothing,
// repair cuts off only what a genuine journal names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const std::string told = "DataCard.dat: незаконченный импорт: " + std::to_string(written) +
                             " байт после целых записей (их 1)";

    e2e::PipeResult checked = Run({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.errors, told + " по журналу DataCard.dat.journal, его уберёт repair\n" +
                                  "DataCard.dat: прочитано записей: 1, найдено ошибок: 1\n");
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
      "DataCard.dat: незаконченное добавление: 100 байт после целых записей (их 1)";
  const std::string stray =
      "DataCard.dat: DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO или "
      "каталог), файл базы не меняет; его уберёт repair\n";

  e2e::PipeResult checked = Run({"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.errors, stray + told +
                                " по журналу DataCard.dat.journal.4242, его уберёт repair\n"
                                "DataCard.dat: прочитано записей: 1, найдено ошибок: 2\n");

  e2e::PipeResult repaired = Run({"repair"});
  EXPECT_EQ(repaired.status, 0);
  EXPECT_EQ(repaired.errors,
            "DataCard.dat: убрано DataCard.dat.journal: не журнал, ничего не отрезано\n" + told +
                " убрано по журналу DataCard.dat.journal.4242\n");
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
    EXPECT_EQ(checked.errors,
              "DataCard.dat: DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO или "
              "каталог), файл базы не меняет; его "
              "уберёт repair\nDataCard.dat: прочитано записей: 2, найдено ошибок: 1\n");
    EXPECT_TRUE(Card() == card);

    e2e::PipeResult repaired = Run({"repair"});
    EXPECT_EQ(repaired.status, 0);
    EXPECT_EQ(repaired.errors,
              "DataCard.dat: убрано DataCard.dat.journal: не журнал, ничего не отрезано\n");
    EXPECT_TRUE(Card() == card);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(JournalPath())));
    EXPECT_TRUE(support::ReadFileBytes(victim) == cutting) << "a link's target is left";
    EXPECT_EQ(Run({"check"}).status, 0);
  }
}

}  // namespace
