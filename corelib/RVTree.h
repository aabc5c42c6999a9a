// A tree of values keyed by path, walked by visitors: each node holds one value and its children
// by key in byte order. A folder's key is its name with a trailing "/", a file's its name, so a
// file and a folder of one name are two children (a file replaced by a folder, or the other way
// round, is both until one of them is gone). Nodes are shared through RVSharedPtr, so a visitor may hold a child while
// it changes the parent's children; a node lives until its last pointer goes, children before its
// value. One thread builds and walks a tree; nothing here locks. A null node met on the way raises
// RVNullPointerException.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVPath.h"

namespace rv {

template <class T>
class RVTreeNode;

template <class T>
class RVTreeVisitor {
public:
    virtual void visit(RVTreeNode<T>* node) = 0;
    virtual ~RVTreeVisitor() = default;
};

template <class T>
class RVTreeVisitable {
public:
    virtual void accept(RVTreeVisitor<T>* visitor) = 0;
    virtual ~RVTreeVisitable() = default;
};

template <class T>
class RVTreeNode : public RVTreeVisitable<T> {
public:
    using Pointer = RVSharedPtr<RVTreeNode<T>>;
    // std::less<std::string> compares bytes: a name that is a prefix of another comes first.
    using Children = std::map<std::string, Pointer>;

    RVTreeNode() = default;
    explicit RVTreeNode(T value) : record(std::move(value)) {}

    void accept(RVTreeVisitor<T>* visitor) override {
        if (!visitor)
            throw RVNullPointerException("Tree visitor is null", 0);
        visitor->visit(this);
    }

    // The child of that key ("a.txt", "Docs/"), or a null pointer.
    Pointer child(const std::string& key) const {
        const auto found = children.find(key);
        return found == children.end() ? Pointer() : found->second;
    }

    static std::string folderKey(const std::string& name) { return name + "/"; }
    static bool isFolderKey(const std::string& key) { return !key.empty() && key.back() == '/'; }
    // The name a key stands for: "Docs/" -> "Docs".
    static std::string nameOf(const std::string& key) { return isFolderKey(key) ? key.substr(0, key.size() - 1) : key; }

    // Declared before the children so that the children go first when the node is destroyed.
    T record{};
    Children children;
};

template <class T>
class RVTree {
public:
    using Node = RVTreeNode<T>;
    using Pointer = typename Node::Pointer;

    RVTree() : root(new Node()) {}

    // Places `record` at `path`, making nodes with empty values for the folders on the way that
    // have none yet; a node already there keeps its children and takes the new value. Rows may
    // thus come in any order: the shape depends on the paths alone.
    void insert(const fs::RVPath& path, T record) {
        Node* current = root.get();
        if (!current)
            throw RVNullPointerException("Tree root is null", 0);
        for (const std::string& name : path.getDirectories())
            current = descend(*current, Node::folderKey(name));
        if (!path.getFileName().empty())
            current = descend(*current, path.getFileName());
        current->record = std::move(record);
    }

    const Pointer& getRoot() const { return root; }

private:
    static Node* descend(Node& parent, const std::string& key) {
        auto found = parent.children.find(key);
        if (found == parent.children.end())
            found = parent.children.emplace(key, Pointer(new Node())).first;
        Node* next = found->second.get();
        if (!next)
            throw RVNullPointerException("Tree node " + key + " is null", 0);
        return next;
    }

    Pointer root;
};

}  // namespace rv
