// Deleting the measurements while keeping configuration and spectrum scans.
#include "device_store.h"

namespace wexo {

void DeviceStore::clear_results() const {
  SQLite::Database db = get_conn();
  SQLite::Transaction tx(db);
  db.exec("DELETE FROM results");
  db.exec("DELETE FROM system_stats");
  tx.commit();
}

}  // namespace wexo
