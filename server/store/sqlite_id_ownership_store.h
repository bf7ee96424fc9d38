// Partner-ID ownership kept in its own SQLite file in the data directory, so IDs survive restarts.
#pragma once

#include <filesystem>

#include "core/id_ownership.h"

struct sqlite3;
struct sqlite3_stmt;

namespace skarvo::server {

class SqliteIdOwnershipStore final : public IdOwnershipStore {
 public:
  // Creates the file and its table as needed; throws IdOwnershipError.
  explicit SqliteIdOwnershipStore(const std::filesystem::path& file);
  ~SqliteIdOwnershipStore() override;
  SqliteIdOwnershipStore(const SqliteIdOwnershipStore&) = delete;
  SqliteIdOwnershipStore& operator=(const SqliteIdOwnershipStore&) = delete;

  std::optional<IdOwner> find(const PartnerDigits& id) override;
  void claim(const PartnerDigits& id, const std::string& secret_digest, std::int64_t now) override;
  void touch(const PartnerDigits& id, std::int64_t now) override;
  void make_durable(const PartnerDigits& id, std::int64_t now) override;
  void forget_unseen_since(std::int64_t durable_cutoff, std::int64_t provisional_cutoff) override;
  void together(const std::function<void()>& writes) override;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* claim_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  sqlite3_stmt* durable_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
};

}  // namespace skarvo::server
