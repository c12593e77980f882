/*
 * Pins down which waiting events EventBatch folds together before take() hands them over as one
 * JSON text. Only the newest waiting event can be replaced, and only by progress of the same name
 * and, for install-progress, the same product.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/event_batch.hpp"

namespace vpm::commands {
namespace {

struct Sent {
  std::string name;
  Json payload;
};

Json progress(const std::string& product, int done) {
  return Json{{"product", product}, {"done", done}, {"total", 9}};
}

// The delivery is compared as text, so the order of events and of the members inside each payload
// counts too.
struct MergeCase {
  const char* what;
  std::vector<Sent> sent;
  const char* delivered;
};

// Progress still waiting in the queue gives way to the next progress of the same
// download; everything else arrives one by one and in order.
TEST(EventMerge, ConsecutiveProgressOfOneDownloadKeepsTheLatest) {
  // In A1, B1, A2 the last finds B1 before it and stays separate; folding it into A1 would move it
  // ahead of B1. Self-update progress carries no product and merges on its name alone, whereas
  // install-progress without a product text never merges, since nothing shows that two such events
  // belong together.
  const std::vector<MergeCase> cases = {
      {"one product's run",
       {{"install-progress", progress("A", 1)},
        {"install-progress", progress("A", 5)},
        {"install-progress", progress("A", 9)}},
       R"([["install-progress",{"product":"A","done":9,"total":9}]])"},
      {"two products interleaved",
       {{"install-progress", progress("A", 1)},
        {"install-progress", progress("B", 1)},
        {"install-progress", progress("A", 2)}},
       R"([["install-progress",{"product":"A","done":1,"total":9}],)"
       R"(["install-progress",{"product":"B","done":1,"total":9}],)"
       R"(["install-progress",{"product":"A","done":2,"total":9}]])"},
      {"another event between",
       {{"install-progress", progress("A", 1)}, {"other", 1}, {"install-progress", progress("A", 2)}},
       R"([["install-progress",{"product":"A","done":1,"total":9}],["other",1],)"
       R"(["install-progress",{"product":"A","done":2,"total":9}]])"},
      {"the self-update's progress",
       {{"app-update-progress", Json{{"done", 1}, {"total", 2}}},
        {"app-update-progress", Json{{"done", 2}, {"total", 2}}},
        {"install-progress", progress("A", 3)}},
       R"([["app-update-progress",{"done":2,"total":2}],)"
       R"(["install-progress",{"product":"A","done":3,"total":9}]])"},
      {"other events never merge", {{"other", 1}, {"other", 1}}, R"([["other",1],["other",1]])"},
      {"progress without a product text is kept whole",
       {{"install-progress", Json{{"done", 1}}}, {"install-progress", Json{{"done", 2}}}},
       R"([["install-progress",{"done":1}],["install-progress",{"done":2}]])"},
  };
  for (const auto& c : cases) {
    EventBatch batch;
    for (const auto& sent : c.sent) batch.add(sent.name, sent.payload);
    EXPECT_EQ(batch.take(), c.delivered) << c.what;
  }
}

// A delivery already taken is never changed: the next progress starts a new batch.
TEST(EventMerge, NothingMergesIntoATakenDelivery) {
  EventBatch batch;
  EXPECT_TRUE(batch.add("install-progress", progress("A", 1)));
  EXPECT_EQ(batch.take(), R"([["install-progress",{"product":"A","done":1,"total":9}]])");
  // The batch is empty after take(), so this add asks for a hand-over again.
  EXPECT_TRUE(batch.add("install-progress", progress("A", 2)));
  // This replaces the waiting 2 with 9 and returns false, because the hand-over already asked for
  // will deliver it.
  EXPECT_FALSE(batch.add("install-progress", progress("A", 9)));
  EXPECT_EQ(batch.take(), R"([["install-progress",{"product":"A","done":9,"total":9}]])");
}

}  // namespace
}  // namespace vpm::commands
