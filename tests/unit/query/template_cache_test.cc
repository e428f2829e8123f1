// The templates kept for the db key templatecache: a kept template serves
// until its time is up, and a change of the table shows after it; a name
// without a template is looked up by every request; 0 keeps nothing. The
// clock is a fake of Env's steady clock: no test sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_settings.h"
#include "platform/platform.h"
#include "query/interface_ctrl.h"
#include "query/template_cache.h"
#include "scripted_query_test.h"
#include "support/fixtures.h"

namespace brixa {
namespace {

using testing::kOneRowAnswer;
using testing::kOneRowReply;
using testing::Packet;
using ::testing::ElementsAre;

// The Env in use, with a steady clock that moves only when told.
class SteadyClockEnv : public EnvWrapper {
 public:
  SteadyClockEnv() : EnvWrapper(Env::Current()) {}
  int64_t SteadyMilliseconds() override { return now; }
  int64_t now = 1000000;
};

// A step of one query name's life: the clock moves on, the table holds a
// template (or none), a request looks its template up through the cache.
struct Step {
  int64_t after_ms;
  std::string stored;    // what the table holds now; empty: no template
  std::string answered;  // the template the request gets
  bool looked_up;        // whether the request read the table
};

struct CacheCase {
  const char* label;
  int32_t keep_seconds;
  std::vector<Step> steps;
};

std::vector<CacheCase> CacheCases() {
  return {
      {"a change shows once the seconds are up", 5,
       {{0, "select 1", "select 1", true},
        {4999, "select 2", "select 1", false},
        {1, "select 2", "select 2", true},
        {3000, "select 3", "select 2", false}}},
      {"a name without a template is looked up each time", 5,
       {{0, "", "", true}, {1, "", "", true}, {1, "select 1", "select 1", true}, {1, "select 2", "select 1", false}}},
      {"a template removed is dropped once the seconds are up", 2,
       {{0, "select 1", "select 1", true}, {2000, "", "", true}, {1, "", "", true}}},
      {"0 looks up every time", 0,
       {{0, "select 1", "select 1", true}, {0, "select 2", "select 2", true}, {1, "select 2", "select 2", true}}},
  };
}

TEST(TemplateCacheTest, KeepsALookedUpTemplateForItsSecondsAndNoMissingOne) {
  for (const CacheCase& c : CacheCases()) {
    SCOPED_TRACE(c.label);
    SteadyClockEnv clock;
    ScopedEnv scoped(&clock);
    TemplateCache cache;
    std::string stored;
    int lookups = 0;
    const TemplateCache::Lookup lookup = [&](const std::string& name) {
      EXPECT_EQ(name, "funds");
      ++lookups;
      return stored;
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      clock.now += step.after_ms;
      stored = step.stored;
      const int before = lookups;
      EXPECT_EQ(cache.Find("funds", c.keep_seconds, lookup), step.answered);
      EXPECT_EQ(lookups - before, step.looked_up ? 1 : 0);
    }
  }
}

TEST(TemplateCacheTest, EachNameKeepsItsOwnTemplate) {
  SteadyClockEnv clock;
  ScopedEnv scoped(&clock);
  TemplateCache cache;
  const TemplateCache::Lookup lookup = [](const std::string& name) { return "select '" + name + "'"; };
  EXPECT_EQ(cache.Find("a", 5, lookup), "select 'a'");
  EXPECT_EQ(cache.Find("b", 5, lookup), "select 'b'");
  EXPECT_EQ(cache.Find("a", 5, [](const std::string&) { return std::string("other"); }), "select 'a'");
}

// Through the query service: the requests after the first send only the
// query while the template is kept, and the template's change reaches the
// statement once the seconds are up.
class TemplateCacheQueryTest : public testing::ScriptedQueryTest {
 protected:
  void SetUp() override {
    ScriptedQueryTest::SetUp();
    CQrySQL::GetInstance();
    saved_ = DbSettings::GetInstance().budgets.templatecache;
    DbSettings::GetInstance().budgets.templatecache = 5;
  }
  void TearDown() override {
    DbSettings::GetInstance().budgets.templatecache = saved_;
    ScriptedQueryTest::TearDown();
  }

  std::vector<std::string> Statements() const {
    std::vector<std::string> statements;
    for (const auto& call : library_.Calls()) {
      if (call.entry == "fetchSql") statements.push_back(call.text);
    }
    return statements;
  }

  SteadyClockEnv clock_;
  ScopedEnv scoped_{&clock_};
  int32_t saved_ = 0;
};

TEST_F(TemplateCacheQueryTest, AKeptTemplateServesUntilItsSecondsAreUp) {
  // A name of this case alone: the service's templates live as long as the
  // process.
  const std::string request = "<q queryName=\"kept-funds\" queryCondition=\"\"/>";
  const std::string lookup = "select vc_sql_template from tcl_querytemplate where vc_query_name='kept-funds'";
  library_.Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 1 n"}}).c_str());
  library_.Script("fetchSql", 0, kOneRowAnswer);
  library_.Script("fetchSql", 0, kOneRowAnswer);
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), kOneRowReply);
  clock_.now += 4999;
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), kOneRowReply);
  clock_.now += 1;
  library_.Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 2 n"}}).c_str());
  library_.Script("fetchSql", 0, kOneRowAnswer);
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), kOneRowReply);
  EXPECT_THAT(Statements(), ElementsAre(lookup, "select 1 n", "select 1 n", lookup, "select 2 n"));
}

TEST_F(TemplateCacheQueryTest, ANameWithoutATemplateIsLookedUpByEveryRequest) {
  const std::string request = "<q queryName=\"unknown-funds\" queryCondition=\"\"/>";
  const std::string lookup = "select vc_sql_template from tcl_querytemplate where vc_query_name='unknown-funds'";
  const std::string unsupported = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：unknown-funds\"/></DATAPACKET>";
  library_.Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
  library_.Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), unsupported);
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), unsupported);
  EXPECT_THAT(Statements(), ElementsAre(lookup, lookup));
}

}  // namespace
}  // namespace brixa
