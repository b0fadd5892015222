// Spectrum scans: retention of five scans and the two queries.
#include <gtest/gtest.h>

#include "device_store.h"
#include "temp_dir.h"

namespace wexo {
namespace {

// A fixed clock value, so window and retention arithmetic can be checked exactly.
constexpr int64_t NOW = 1'700'000'000;

// Builds one access-point row. A missing channel or signal is stored as a JSON null so that null
// ordering can be tested, and ours sets our_ssid, which the history query filters on.
Record ap(int64_t ts, const std::string& ssid, std::optional<int> channel, std::optional<int> signal, int ours = 0) {
  Record r = {{"ts", ts}, {"ssid", ssid}, {"bssid", "aa:bb:cc:dd:ee:ff"}, {"frequency", 2412.0}, {"quality", 50},
              {"channel_width", 20}, {"security", "WPA2"}, {"our_ssid", ours}};
  r["channel"] = channel ? Record(*channel) : Record(nullptr);
  r["signal_dbm"] = signal ? Record(*signal) : Record(nullptr);
  return r;
}

class SpectrumStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store.init_db(); }
  // Reads the distinct scan stamps straight from the table, bypassing the store's queries, so
  // retention is checked on its own.
  std::set<int64_t> stored_scans() {
    SQLite::Database db = store.get_conn();
    SQLite::Statement q(db, "SELECT DISTINCT ts FROM spectrum_scan");
    std::set<int64_t> out;
    while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
    return out;
  }
  testing::TempDir dir;
  // The lambda reads now through this, so a test can move the store's clock by assigning to it.
  // dir and now are declared before store because store's initializer uses both.
  int64_t now = NOW;
  DeviceStore store{dir.file("results.db"), [this] { return now; }};
};

TEST_F(SpectrumStoreTest, EmptyStoreAndEmptyBatch) {
  EXPECT_TRUE(store.fetch_latest_spectrum().empty());
  EXPECT_TRUE(store.fetch_spectrum_history().empty());
  store.insert_spectrum_scan({ap(NOW - 300, "a", 1, -50)});
  // An empty batch adds no scan stamp and evicts nothing.
  store.insert_spectrum_scan({});
  EXPECT_EQ(stored_scans(), (std::set<int64_t>{NOW - 300}));
}

TEST_F(SpectrumStoreTest, SixthScanRemovesTheOldest) {
  // The stamps run from NOW - 1500 to NOW. After the sixth insert only the five newest distinct
  // stamps remain, so NOW - 1500 is gone.
  for (int i = 0; i < 6; ++i) store.insert_spectrum_scan({ap(NOW - 300 * (5 - i), "a", 1, -50)});
  EXPECT_EQ(stored_scans(), (std::set<int64_t>{NOW - 1200, NOW - 900, NOW - 600, NOW - 300, NOW}));
}

TEST_F(SpectrumStoreTest, BatchWithTheNewestStampJoinsThatScan) {
  store.insert_spectrum_scan({ap(NOW, "a", 1, -50)});
  // A batch whose stamp equals the newest one adds rows to that scan instead of starting a new
  // one.
  store.insert_spectrum_scan({ap(NOW, "b", 6, -60)});
  EXPECT_EQ(store.fetch_latest_spectrum().size(), 2u);
}

TEST_F(SpectrumStoreTest, EarlierBatchAfterClockSetBackIsStoredButNotLatest) {
  store.insert_spectrum_scan({ap(NOW, "new", 1, -50)});
  // Retention counts distinct stamps and the latest query picks the greatest stamp. So the older
  // batch is kept but not returned, even though it was inserted last.
  store.insert_spectrum_scan({ap(NOW - 5000, "old", 1, -50)});
  auto latest = store.fetch_latest_spectrum();
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0]["ssid"], "new");
  EXPECT_EQ(stored_scans().size(), 2u);
}

TEST_F(SpectrumStoreTest, LatestIsOrderedByChannelThenStrongestWithNullsFirstAndLast) {
  // Expected order: a null channel first, then channels ascending. Within a channel the strongest
  // signal comes first, and a null signal comes last.
  store.insert_spectrum_scan({ap(NOW, "c6weak", 6, -80), ap(NOW, "c6none", 6, std::nullopt), ap(NOW, "c1", 1, -70),
                              ap(NOW, "c6strong", 6, -40), ap(NOW, "nochan", std::nullopt, -30)});
  std::vector<std::string> order;
  for (auto& r : store.fetch_latest_spectrum()) order.push_back(r["ssid"]);
  EXPECT_EQ(order, (std::vector<std::string>{"nochan", "c1", "c6strong", "c6weak", "c6none"}));
  auto row = store.fetch_latest_spectrum()[0];
  EXPECT_TRUE(row.contains("id"));
  // ap() never sets band, so the column default comes back, and that default is null.
  EXPECT_TRUE(row["band"].is_null());  // not given: the column default
}

TEST_F(SpectrumStoreTest, MissingOurSsidDefaultsToZero) {
  Record r = ap(NOW, "x", 1, -50);
  r.erase("our_ssid");
  store.insert_spectrum_scan({r});
  // A row without our_ssid is stored as 0, so it never shows in the history query.
  EXPECT_EQ(store.fetch_latest_spectrum()[0]["our_ssid"], 0);
}

TEST_F(SpectrumStoreTest, HistoryHoldsOwnNetworksInWindowAscending) {
  // The history returns only our_ssid = 1 rows, with exactly four keys, oldest first; the other
  // network's row at the same stamp is left out.
  store.insert_spectrum_scan({ap(NOW - 7200, "mine", 1, -50, 1), ap(NOW - 7200, "theirs", 1, -50, 0)});
  store.insert_spectrum_scan({ap(NOW, "mine", 1, -55, 1)});
  auto all = store.fetch_spectrum_history(24);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["ts"], NOW - 7200);
  EXPECT_EQ(all[0].size(), 4u);
  for (const char* key : {"ts", "ssid", "channel", "signal_dbm"}) EXPECT_TRUE(all[0].contains(key));
  // A 1-hour window drops the NOW - 7200 row. With 0 hours the bound equals now and is inclusive,
  // so rows at NOW stay.
  EXPECT_EQ(store.fetch_spectrum_history(1).size(), 1u);
  EXPECT_EQ(store.fetch_spectrum_history(0).size(), 1u);  // rows of the current second
}

}  // namespace
}  // namespace wexo
