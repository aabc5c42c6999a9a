// A folder the server reports moved, against the folder-id mapping of a real "kxmetadata.db" (a
// scratch folder, emptied before each input). The input is lines: the moved folder's id, the href
// the server now gives it (empty: the server has it no more), then stored rows "id<TAB>path".
// Invariants: the call returns the folder's old path; afterwards the folder's own row holds exactly
// its new place (none when the server has it no more), each row that lay at or below the old place
// (compared byte for byte) lies at the same place below the new one (or is gone with it), and every
// other row is untouched, whatever its letter case or its "%" and "_".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/src/modules/KXRootMapper.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"
#include "corelib/db/RVDBStatement.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebdavClient.h"

namespace {

using brindle::fuzz::printable;
using rv::fs::RVPath;

constexpr char kOwner[] = "alice@example.test";
constexpr char kAccountRoot[] = "/webdav/alice/";
constexpr char kFolderType[] = "<D:collection/><KX:filecollection/>";

rv::RVSharedPtr<rv::db::RVDBAbstractExtraction> into(std::vector<std::string>& target) {
    return rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<std::vector<std::string>>(target));
}

// A scratch folder with the database, removed when the process ends.
class Fixture {
public:
    Fixture() {
        char scratch[] = "/tmp/brindle-fuzz-mapping-XXXXXX";
        if (mkdtemp(scratch) == nullptr)
            brindle::fuzz::fail("mkdtemp", __FILE__, __LINE__, "cannot make a scratch folder");
        folder = scratch;
        // The program registers its connector at start; so does this one.
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        KXWebdavClient client;
        client.setRootPath(kAccountRoot);
        mapper = std::make_unique<kx::KXRootMapper>(RVPath(folder + "/kxmetadata.db"), client);
        session = std::make_unique<rv::db::RVDBSession>(rv::db::RVDBSQLiteConnector::NAME,
                                                        folder + "/kxmetadata.db", 0);
    }
    ~Fixture() {
        session.reset();
        mapper.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // id -> path of alice's rows.
    std::map<std::string, std::string> rows() {
        std::vector<std::string> ids;
        std::vector<std::string> paths;
        *session << "select collectionId from roots_mapping where collectionOwner = " << rv::db::use(kOwner)
                 << " order by collectionId" << into(ids) << rv::db::now;
        *session << "select path from roots_mapping where collectionOwner = " << rv::db::use(kOwner)
                 << " order by collectionId" << into(paths) << rv::db::now;
        FUZZ_CHECK(ids.size() == paths.size(), std::string("the table changed between two reads"));
        std::map<std::string, std::string> out;
        for (size_t i = 0; i < ids.size(); ++i)
            out[ids[i]] = paths[i];
        return out;
    }

    std::string folder;
    std::unique_ptr<kx::KXRootMapper> mapper;
    std::unique_ptr<rv::db::RVDBSession> session;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::string describe(const std::map<std::string, std::string>& rows) {
    std::string out;
    for (const auto& [id, path] : rows)
        out += "\n  " + printable(id) + " " + printable(path);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::string moved;
    std::string href;
    if (!std::getline(lines, moved) || !std::getline(lines, href))
        return 0;
    Fixture& f = fixture();
    *f.session << "delete from roots_mapping" << rv::db::now;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        kx::KXFile record{RVPath(line.substr(tab + 1))};
        record.path = line.substr(tab + 1);  // as stored, not as a path would spell it
        record.isDirectory = true;
        record.collectionId = line.substr(0, tab);
        record.collectionOwner = kOwner;
        f.mapper->insertMapping(record);
    }
    const std::map<std::string, std::string> before = f.rows();

    const KXWebdavResource resource =
        href.empty() ? KXWebdavResource()
                     : KXWebdavResource("files.example", href, kFolderType, "", "", "", "", kOwner, moved, "", "", "0");
    f.mapper->setServerLookupForTesting([&resource](const std::string&, const std::string&) { return resource; });
    const kx::KXFile mapped = kx::KXRootMapper::mappedRecord(resource, RVPath(kAccountRoot));
    const std::string to = !href.empty() && mapped.isFileCollection && kx::KXIDirectoryList::isListable(mapped)
                               ? mapped.path
                               : std::string();
    const auto found = before.find(moved);
    const std::string from = found == before.end() ? std::string() : found->second;

    const std::string returned = f.mapper->remapMoved(kOwner, moved);
    const std::map<std::string, std::string> after = f.rows();
    const std::string context = "moved " + printable(moved) + " from " + printable(from) + " to " + printable(to) +
                                "\nbefore:" + describe(before) + "\nafter:" + describe(after);
    FUZZ_CHECK(returned == from, context + "\nreturned " + printable(returned));

    std::map<std::string, std::string> expected;
    for (const auto& [id, path] : before) {
        if (id == moved)
            continue;
        const bool below = !from.empty() && to != from && path.compare(0, from.size(), from) == 0;
        if (!below)
            expected[id] = path;
        else if (!to.empty())
            expected[id] = to + path.substr(from.size());
    }
    if (!to.empty())
        expected[moved] = to;
    FUZZ_CHECK(after == expected, context + "\nexpected:" + describe(expected));
    return 0;
}
