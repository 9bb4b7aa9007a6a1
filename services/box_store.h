// A named box of text keys and text values kept in one SQLite file; keys come back in ascending
// order. The local store keeps one box per file in its folder.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace zephra::services {

class Box {
  public:
    // Opens (creating when missing) the file `<folder>/<name>.sqlite`; throws on failure.
    Box(const QString& folder, const QString& name);
    ~Box();

    std::optional<QString> get(const QString& key) const;
    void put(const QString& key, const QString& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QStringList keys() const;  // ascending
    int count() const;

  private:
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace zephra::services
