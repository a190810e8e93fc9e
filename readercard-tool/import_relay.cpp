// The reading and the judging of an import side by side: the input is
// read, split and encoded on a thread of its own while this one judges and
// keeps the readers before. What the reading finds comes over in blocks,
// in the input's order, so readers, refusals and warnings arrive just as
// they would from one thread, and the input's time hides behind the rest.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "readercard-tool/import_batch.h"

namespace import_batch {

namespace {

// Enough to keep both threads busy; memory stays a few blocks of readers.
constexpr std::size_t kBlockFinds = 256;
constexpr std::size_t kBlocksAhead = 4;

struct Find {
  enum class Kind { kReader, kRefusal, kWarning } kind;
  exchange::InputReader reader;
  exchange::Refusal note;
};

// Blocks go back and forth, and a find is copied into the strings the one
// before it left: a reader passed over takes no new memory, which would be
// taken on one thread and given back on the other.
struct Block {
  std::vector<Find> finds;  // none in a block not yet taken to be filled
  std::size_t count = 0;
};

struct Relay {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> ready;
  std::vector<Block> spare;
  bool isAbandoned = false;    // the judging failed: the reading is to stop
  bool isEnded = false;        // the reading has handed over all it will
  std::exception_ptr failure;  // how the reading ended, when not at the input's end
};

// Thrown on the reading thread once the judging has gone.
struct Abandoned {};

// A block to fill next: one the judging is done with, or a new one.
Block SpareBlock(Relay& relay) {
  {
    std::lock_guard lock(relay.mutex);
    if (!relay.spare.empty()) {
      Block block = std::move(relay.spare.back());
      relay.spare.pop_back();
      return block;
    }
  }
  return Block{std::vector<Find>(kBlockFinds)};
}

// Hands the block over, once fewer are waiting than the judging may lag
// behind; an empty block is left in its place.
void Hand(Relay& relay, Block& block) {
  std::unique_lock lock(relay.mutex);
  relay.changed.wait(lock, [&] { return relay.ready.size() < kBlocksAhead || relay.isAbandoned; });
  if (relay.isAbandoned) throw Abandoned{};
  relay.ready.push_back(std::move(block));
  block = Block{};
  relay.changed.notify_all();
}

// The reading's end, which takes no memory, so that it is always told.
void End(Relay& relay, std::exception_ptr failure) {
  std::lock_guard lock(relay.mutex);
  relay.isEnded = true;
  relay.failure = std::move(failure);
  relay.changed.notify_all();
}

Find& NextFind(Relay& relay, Block& block, Find::Kind kind) {
  if (block.count == block.finds.size()) {
    if (block.count > 0) Hand(relay, block);
    block = SpareBlock(relay);
  }
  Find& find = block.finds[block.count++];
  find.kind = kind;
  return find;
}

// The next block, or false once the reading has ended and all it handed
// over is taken; `failure` is then how it ended.
bool TakeBlock(Relay& relay, Block& block, std::exception_ptr& failure) {
  std::unique_lock lock(relay.mutex);
  relay.changed.wait(lock, [&] { return !relay.ready.empty() || relay.isEnded; });
  if (relay.ready.empty()) {
    failure = relay.failure;
    return false;
  }
  block = std::move(relay.ready.front());
  relay.ready.pop_front();
  relay.changed.notify_all();
  return true;
}

void GiveBack(Relay& relay, Block block) {
  block.count = 0;
  std::lock_guard lock(relay.mutex);
  relay.spare.push_back(std::move(block));
}

void Read(Relay& relay, const ReadInto& read, cardtext::Mapped* mapped, const sigset_t& mask) {
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  Block block;
  exchange::InputSink sink{[&](exchange::InputReader& reader) {
                             NextFind(relay, block, Find::Kind::kReader).reader = reader;
                           },
                           [&](exchange::Refusal&& refusal) {
                             NextFind(relay, block, Find::Kind::kRefusal).note = std::move(refusal);
                           },
                           [&](exchange::Refusal&& warning) {
                             NextFind(relay, block, Find::Kind::kWarning).note = std::move(warning);
                           },
                           mapped};
  std::exception_ptr failure;
  try {
    read(sink);
  } catch (const Abandoned&) {
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  // What was found before the end goes over first, where it can.
  try {
    if (block.count > 0) Hand(relay, block);
  } catch (const Abandoned&) {
    return;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  End(relay, failure);
}

void Pass(Find& find, const exchange::InputSink& sink) {
  switch (find.kind) {
    case Find::Kind::kReader:
      sink.takeReader(find.reader);
      break;
    case Find::Kind::kRefusal:
      sink.takeRefusal(std::move(find.note));
      break;
    case Find::Kind::kWarning:
      sink.takeWarning(std::move(find.note));
      break;
  }
}

// The stop signals are kept from this thread while the reading runs: they
// reach the reading thread, where they break a wait for input at once.
sigset_t KeepStops() {
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  return before;
}

// However the judging ends, the reading is stopped and waited for, and the
// stop signals come to this thread again.
struct ReadingThread {
  Relay& relay;
  sigset_t mask;
  std::thread thread;
  ~ReadingThread() {
    {
      std::lock_guard lock(relay.mutex);
      relay.isAbandoned = true;
    }
    relay.changed.notify_all();
    thread.join();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
};

}  // namespace

void ReadBeside(const ReadInto& read, const exchange::InputSink& sink) {
  // Both threads take memory from the one arena: a second arena reserves
  // 64 MB of address space, and under a limit on it (ulimit -v) the
  // allocator would try to make one again at every allocation.
  ::mallopt(M_ARENA_MAX, 1);
  Relay relay;
  sigset_t mask = KeepStops();
  std::thread thread;
  try {
    thread = std::thread(Read, std::ref(relay), std::cref(read), sink.mapped, std::cref(mask));
  } catch (const std::system_error&) {
    // No thread to spare (a limit on threads or on memory): one thread does both.
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    read(sink);
    return;
  }
  ReadingThread reading{relay, mask, std::move(thread)};
  Block block;
  std::exception_ptr failure;
  while (TakeBlock(relay, block, failure)) {
    for (std::size_t i = 0; i < block.count; ++i) Pass(block.finds[i], sink);
    ThrowIfStopped();  // a workbook's reading does not look for a stop itself
    GiveBack(relay, std::move(block));
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace import_batch
