// Listing directories. RVDirectoryIterator walks one level ("." and ".." skipped); its copies share
// one directory stream. RVRecursiveDirectoryIterator walks a tree depth first, a directory right
// before its contents; it never enters a symbolic link (the link itself is visited), so it stays in
// the tree and ends even when a link leads back to an ancestor. One thread per iterator (and its
// copies). Entries changed during a walk may or may not be seen, as the directory stream yields them.
#pragma once

#include <string>

#include "corelib/RVRef.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"

namespace rv::fs {

class RVDirectoryIteratorImpl;
class RVDFSWalk;

class RVDirectoryIterator {
public:
    // The end iterator.
    RVDirectoryIterator();
    // A file name of `directory` counts as its last directory. A directory that cannot be opened or
    // holds no entries equals the end iterator at once.
    explicit RVDirectoryIterator(const RVPath& directory);
    virtual ~RVDirectoryIterator();
    RVDirectoryIterator(const RVDirectoryIterator&);
    RVDirectoryIterator& operator=(const RVDirectoryIterator&);

    virtual RVDirectoryIterator& operator++();
    // Equal when the current entry names are equal: every exhausted iterator equals the end one.
    bool operator==(const RVDirectoryIterator& other) const;
    bool operator!=(const RVDirectoryIterator& other) const { return !(*this == other); }

    const RVPath& path() const { return current; }
    const RVFile& file() const { return entry; }
    const RVFile& operator*() const { return entry; }
    const RVFile* operator->() const { return &entry; }
    // The entry is a directory itself, not a link to one.
    bool isRealDirectory() const;

private:
    void readNext();

    RVPath current;
    RVFile entry;
    RVAutoPtr<RVDirectoryIteratorImpl> impl;
};

class RVRecursiveDirectoryIterator {
public:
    RVRecursiveDirectoryIterator();
    explicit RVRecursiveDirectoryIterator(const RVPath& root);
    virtual ~RVRecursiveDirectoryIterator();
    RVRecursiveDirectoryIterator(const RVRecursiveDirectoryIterator&);
    RVRecursiveDirectoryIterator& operator=(const RVRecursiveDirectoryIterator&);

    // Moves on and returns the new current entry; not allowed at the end.
    RVFile& next();
    const RVFile& file() const { return current; }
    const RVFile& operator*() const { return current; }
    const RVFile* operator->() const { return &current; }
    bool operator==(const RVRecursiveDirectoryIterator& other) const;
    bool operator!=(const RVRecursiveDirectoryIterator& other) const { return !(*this == other); }

private:
    RVFile current;
    RVAutoPtr<RVDFSWalk> walk;
};

}  // namespace rv::fs
