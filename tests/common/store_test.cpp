// The device store on real SQLite files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device_store.h"
#include "password.h"
#include "temp_dir.h"

namespace wexo {
namespace {

using testing::TempDir;

constexpr int64_t NOW = 1'700'000'000;

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The store file sits in a data directory that does not exist yet. init_db creates it, which the
  // first tests rely on.
  DeviceStore store{dir.file("data/results.db"), [] { return NOW; }};
};

TEST_F(StoreTest, FreshStoreHoldsExactlyTheDefaults) {
  store.init_db();
  ConfigMap config = store.get_config();
  // The defaults list is copied into a map for the comparison. The row count below is checked
  // against the list's own size, so a duplicate key in the list, which the map would merge, also
  // fails.
  ConfigMap defaults(default_config().begin(), default_config().end());
  EXPECT_EQ(config, defaults);
  // The default password is kept in clear text, which verify_password accepts (see the password
  // table).
  EXPECT_EQ(config.at("auth_pass"), "pluvo");
  SQLite::Database db = store.get_conn();
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM config").getInt(), static_cast<int>(default_config().size()));
}

TEST_F(StoreTest, StoreFileIsOwnerOnly) {
  store.init_db();
  struct stat st;
  ASSERT_EQ(stat(store.path().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and leaves only permission bits, which must be
  // exactly owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, SecondInitKeepsStoredValues) {
  store.init_db();
  // ota_status has no default, yet it is stored and returned like any other key.
  store.set_config({{"ssid_24", "Home"}, {"ota_status", "idle"}});
  // A second init must not reset existing values to their defaults.
  store.init_db();
  ConfigMap config = store.get_config();
  EXPECT_EQ(config.at("ssid_24"), "Home");
  EXPECT_EQ(config.at("ota_status"), "idle");  // a key without default is returned too
}

TEST_F(StoreTest, DefaultGuardedValuesPassTheirGuards) {
  // external_ip/dns_host/curl_url defaults must be usable by the test cycle.
  ConfigMap config(default_config().begin(), default_config().end());
  // rfind with position 0 is a starts-with test. These defaults have to get past the host and URL
  // guards.
  EXPECT_FALSE(config.at("external_ip").empty());
  EXPECT_EQ(config.at("curl_url").rfind("http://", 0), 0u);
}

TEST_F(StoreTest, OlderResultsTableGainsLinkColumnsAndKeepsRows) {
  // The old table ends at error and has no link columns. The inner scope closes its connection
  // before init_db opens its own.
  std::filesystem::create_directories(dir.file("data"));
  {
    SQLite::Database db = open_store(store.path());
    db.exec(
        "CREATE TABLE results (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, band TEXT NOT NULL,"
        " ssid TEXT, gateway_ip TEXT, dns_server TEXT, ping_gw_ms REAL, ping_gw_loss REAL, ping_ext_ms REAL,"
        " ping_ext_loss REAL, dl_mbps REAL, ul_mbps REAL, ping_st_ms REAL, curl_ms REAL, curl_bytes INTEGER,"
        " curl_status INTEGER, dns_ms REAL, dns_ok INTEGER, error TEXT)");
    db.exec("INSERT INTO results (ts, band, ssid, ping_gw_ms) VALUES (1699999000, '5GHz', 'old', 3.5)");
  }
  store.init_db();
  SQLite::Database db = store.get_conn();
  std::vector<std::string> columns = table_columns(db, "results");
  ASSERT_GE(columns.size(), 3u);
  // The three link columns are appended after error in this order, so the migration adds them
  // without rebuilding the table.
  EXPECT_EQ(std::vector<std::string>(columns.end() - 4, columns.end()),
            (std::vector<std::string>{"error", "signal_dbm", "link_quality", "tx_bitrate"}));
  auto rows = store.fetch_results();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ssid"], "old");
  // The old row keeps its values, and the added column reads as null.
  EXPECT_TRUE(rows[0]["signal_dbm"].is_null());
}

TEST_F(StoreTest, InitAddsTimeIndexesToOlderStores) {
  store.init_db();
  SQLite::Database db = store.get_conn();
  // After the index is dropped, the next init has to recreate it, so index creation runs on every
  // init, not only when a table is created.
  db.exec("DROP INDEX idx_results_ts");
  store.init_db();
  for (const char* index : {"idx_results_ts", "idx_system_stats_ts"}) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?");
    q.bind(1, index);
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1) << index;
  }
}

TEST_F(StoreTest, SetConfigIsAllOrNothing) {
  store.init_db();
  {
    SQLite::Database db = store.get_conn();
    db.exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON config WHEN NEW.key = 'zz_bad'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // std::map orders the keys, so ssid_24 is written before the failing key.
  EXPECT_THROW(store.set_config({{"ssid_24", "Changed"}, {"zz_bad", "x"}}), std::exception);
  // The first key was written before the trigger fired. Its default still stands, so set_config
  // wraps every write in one transaction and rolls it back.
  EXPECT_EQ(store.get_config().at("ssid_24"), "MyNetwork");
}

TEST_F(StoreTest, EmptySetConfigWritesNothingAndNeedsNoTable) {
  // No init_db and a file that does not exist yet: an empty map must return before any table is
  // touched.
  DeviceStore absent(dir.file("absent.db"));
  EXPECT_NO_THROW(absent.set_config({}));
}

TEST_F(StoreTest, GetConfigWithoutTableFailsAndCreatesNothing) {
  std::filesystem::create_directories(dir.file("data"));
  { SQLite::Database db = open_store(store.path()); }
  EXPECT_THROW(store.get_config(), std::exception);
  SQLite::Database db = store.get_conn();
  // The failed read must not have created the config table or any other schema object.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt(), 0);
}

TEST_F(StoreTest, StoreThatIsNotSqliteFails) {
  // 4096 'x' bytes form no valid database header, so init_db has to throw instead of building
  // tables over the file.
  std::string path = dir.write("garbage.db", std::string(4096, 'x'));
  DeviceStore garbage(path);
  EXPECT_THROW(garbage.init_db(), std::exception);
}

TEST_F(StoreTest, InsertWithUnknownColumnWritesNothing) {
  store.init_db();
  // An unknown column is refused with an exception rather than dropped from the insert.
  Record row = {{"ts", NOW}, {"band", "5GHz"}, {"no_such_column", 1}};
  EXPECT_THROW(store.insert_result(row), std::exception);
  // The key contains a quote and a statement separator. It is refused like any other unknown
  // column, and the later fetch shows the table still exists and is empty.
  Record hostile = {{"ts", NOW}, {"band\" TEXT); DROP TABLE results; --", "x"}};
  EXPECT_THROW(store.insert_result(hostile), std::exception);
  EXPECT_TRUE(store.fetch_results().empty());
}

TEST_F(StoreTest, WindowBoundIsInclusiveForAllFetches) {
  store.init_db();
  // The default window is 24 hours. The row exactly at the bound is kept and the one a second
  // earlier is dropped, for results, stats and summary alike.
  const int64_t bound = NOW - 24 * 3600;
  store.insert_result({{"ts", bound}, {"band", "2.4GHz"}, {"ping_gw_ms", 4.0}});
  store.insert_result({{"ts", bound - 1}, {"band", "2.4GHz"}, {"ping_gw_ms", 100.0}});
  store.insert_system_stat({{"ts", bound}, {"cpu_pct", 12.5}});
  store.insert_system_stat({{"ts", bound - 1}, {"cpu_pct", 99.0}});

  auto results = store.fetch_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["ts"], bound);
  auto stats = store.fetch_system_stats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_TRUE(stats[0]["cpu_temp"].is_null());  // a missing column is stored as NULL
  EXPECT_EQ(stats[0].size(), 10u);              // every column, id included
  auto summary = store.fetch_summary();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["total"], 1);
  // The average is 4.0, not (4 + 100) / 2, so the summary applies the same inclusive window.
  EXPECT_DOUBLE_EQ(summary[0]["avg_ping_gw"].get<double>(), 4.0);
}

TEST_F(StoreTest, FetchResultsFiltersByBandNewestFirstWithLimit) {
  store.init_db();
  // i runs 0 to 5, with stamps NOW, NOW - 600 and so on. The odd i (1, 3, 5) are 5GHz, giving
  // three rows of each band.
  for (int i = 0; i < 6; ++i) store.insert_result({{"ts", NOW - 600 * i}, {"band", i % 2 ? "5GHz" : "2.4GHz"}});
  auto five = store.fetch_results("5GHz");
  ASSERT_EQ(five.size(), 3u);
  for (const auto& r : five) EXPECT_EQ(r["band"], "5GHz");
  EXPECT_GT(five[0]["ts"].get<int64_t>(), five[1]["ts"].get<int64_t>());
  // An empty band string means no band filter.
  EXPECT_EQ(store.fetch_results("").size(), 6u);
  // The third argument caps the rows. Newest-first order means the cap keeps the row at NOW.
  auto limited = store.fetch_results("", 24, 2);
  ASSERT_EQ(limited.size(), 2u);
  EXPECT_EQ(limited[0]["ts"], NOW);
}

TEST_F(StoreTest, SummaryOfAssociationFailuresAndDisabledSpeedTest) {
  store.init_db();
  // Three rows carry an error and no measurements, like failed joins.
  for (int i = 0; i < 3; ++i)
    store.insert_result({{"ts", NOW - i}, {"band", "5GHz"}, {"ssid", "x"}, {"error", "Failed to associate to x"}});
  store.insert_result({{"ts", NOW}, {"band", "2.4GHz"}, {"ping_gw_ms", 2.0}, {"dl_mbps", 50.0}, {"dns_ok", 0},
                       {"dns_ms", 10.0}});
  store.insert_result({{"ts", NOW}, {"band", "2.4GHz"}, {"ping_gw_ms", 4.0}, {"dns_ok", 1}, {"dns_ms", 20.0}});

  std::map<std::string, Record> by_band;
  for (auto& s : store.fetch_summary()) by_band[s["band"]] = s;
  ASSERT_EQ(by_band.size(), 2u);
  const Record& failed = by_band["5GHz"];
  EXPECT_EQ(failed["total"], 3);
  // gw_fails counts all three rows without a gateway ping. dns_fails stays 0 because a missing
  // dns_ok is not counted as a DNS failure.
  EXPECT_EQ(failed["gw_fails"], 3);
  EXPECT_EQ(failed["dns_fails"], 0);
  for (const char* avg : {"avg_ping_gw", "avg_ping_ext", "avg_dl", "avg_ul", "avg_dns", "avg_curl"})
    EXPECT_TRUE(failed[avg].is_null()) << avg;
  const Record& ok = by_band["2.4GHz"];
  EXPECT_EQ(ok["total"], 2);
  // AVG skips the null dl_mbps, so the result is 50, not 25.
  EXPECT_DOUBLE_EQ(ok["avg_dl"].get<double>(), 50.0);  // the row without a speed test adds nothing
  EXPECT_DOUBLE_EQ(ok["avg_ping_gw"].get<double>(), 3.0);
  EXPECT_EQ(ok["gw_fails"], 0);
  // Only the row with dns_ok = 0 counts; the dns_ok = 1 row does not.
  EXPECT_EQ(ok["dns_fails"], 1);
}

// Regression: a long window used to return its oldest 1000 samples, so a
// 7-day chart stopped days before the present.
TEST_F(StoreTest, SystemStatsOfAFullWindowAreTheNewestThousandAscending) {
  store.init_db();
  {
    SQLite::Database db = store.get_conn();
    // The 1500 rows are inserted in one transaction with one prepared statement, which is bound,
    // executed and reset for each row. Their stamps run from NOW - 1499 to NOW.
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT INTO system_stats (ts, cpu_pct) VALUES (?, 1)");
    for (int i = 0; i < 1500; ++i) {
      ins.bind(1, NOW - 1499 + i);
      ins.exec();
      ins.reset();
    }
    tx.commit();
  }
  auto rows = store.fetch_system_stats(24);
  ASSERT_EQ(rows.size(), 1000u);
  // The cap keeps the newest 1000 rows, NOW - 999 to NOW, and returns them oldest first.
  EXPECT_EQ(rows.front()["ts"], NOW - 999);
  EXPECT_EQ(rows.back()["ts"], NOW);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1]["ts"].get<int64_t>(), rows[i]["ts"].get<int64_t>());
}

TEST_F(StoreTest, LockHeldPastFiveSecondsFails) {
  store.init_db();
  SQLite::Database holder = store.get_conn();
  // A second connection holds an exclusive lock. set_config's wait for it ends in an exception
  // instead of hanging.
  holder.exec("BEGIN EXCLUSIVE");
  EXPECT_THROW(store.set_config({{"ssid_24", "x"}}), std::exception);
  holder.exec("ROLLBACK");
  // After the rollback the lock is free, and the refused write left the default in place.
  EXPECT_EQ(store.get_config().at("ssid_24"), "MyNetwork");
}

struct PasswordCase {
  const char* given;
  bool hashed;  // compare against hash_password(stored) instead of the clear text
  const char* stored;
  bool expected;
};

TEST(PasswordTest, VerifyTable) {
  const PasswordCase cases[] = {
      {"pluvo", false, "pluvo", true},          // default clear text
      {"Pluvo", false, "pluvo", false},         // case-sensitive
      {"", false, "pluvo", false},
      {"s3cret pass", true, "s3cret pass", true},
      {"wrong", true, "s3cret pass", false},
      {"", true, "", true},
  };
  for (const auto& c : cases) {
    // 1000 iterations keep the table fast; the default count appears in the hash text checked
    // below.
    std::string stored = c.hashed ? hash_password(c.stored, 1000) : c.stored;
    EXPECT_EQ(verify_password(c.given, stored), c.expected) << c.given << " vs " << c.stored;
  }
}

TEST(PasswordTest, HashTextCarriesParametersAndRefusesItselfAsPassword) {
  std::string hash = hash_password("hunter2");
  // The hash text starts with the algorithm name and iteration count, '$'-separated, followed by a
  // fresh salt, so two hashes of one password differ.
  EXPECT_EQ(hash.rfind("pbkdf2_sha256$600000$", 0), 0u);
  EXPECT_NE(hash, hash_password("hunter2"));  // a fresh salt each time
  EXPECT_TRUE(verify_password("hunter2", hash));
  // A value in hash form is never compared as clear text, so the hash itself does not work as a
  // password.
  EXPECT_FALSE(verify_password(hash, hash));
}

TEST(PasswordTest, MalformedHashTextsAreRefused) {
  // The rows cover an empty remainder, a non-numeric count, a zero count, an out-of-range count,
  // an undecodable salt and an empty digest. Each must give false rather than throw.
  for (const char* stored : {"pbkdf2_sha256$", "pbkdf2_sha256$abc$AAAA$AAAA", "pbkdf2_sha256$0$AAAA$AAAA",
                             "pbkdf2_sha256$99999999999$AAAA$AAAA", "pbkdf2_sha256$1000$!!$AAAA",
                             "pbkdf2_sha256$1000$AAAA$"})
    EXPECT_FALSE(verify_password("x", stored)) << stored;
}

}  // namespace
}  // namespace wexo
