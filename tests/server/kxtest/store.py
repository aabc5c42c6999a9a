"""The server's state: users, every user's file tree with item ids and versions, access lists,
dead properties. Names fold case as the real server does: "A" and "a" are one resource, which
keeps the case it was created with. File bodies live in files of a scratch folder."""
import hashlib
import itertools
import os
import time

# Privilege bits of an access list, as the client's sharing code reads them.
LOOKUP = 0x1
READ_CONTENT = 0x2
WRITE_ACL = 0x4
WRITE_CONTENT = 0x8
BIND_COLLECTION = 0x10
BIND_ITEM = 0x20
UNBIND_COLLECTION = 0x40
UNBIND_ITEM = 0x80
READ_CURRENT_USER_PRIVILEGE_SET = 0x100

LEVEL_MASKS = {"none": 0, "read": 0x103, "write": 0x13B, "all": 0x1FB, "full": 0x1FF,
               0: 0, 1: 0x103, 2: 0x13B, 4: 0x1FB, 8: 0x1FF}
OWNER_MASK = 0x1FF

# (namespace kind, local name, bit): "kx" is the server's private namespace.
PRIVILEGES = [("kx", "lookup", LOOKUP), ("kx", "read-content", READ_CONTENT),
              ("dav", "write-acl", WRITE_ACL), ("dav", "write-content", WRITE_CONTENT),
              ("kx", "bind-collection", BIND_COLLECTION), ("kx", "bind-item", BIND_ITEM),
              ("kx", "unbind-collection", UNBIND_COLLECTION), ("kx", "unbind-item", UNBIND_ITEM),
              ("dav", "read-current-user-privilege-set", READ_CURRENT_USER_PRIVILEGE_SET)]


class User:
    def __init__(self, login, password, email=None, display_name=None, default_files=None,
                 avatar=None, quota=None):
        self.login = login
        self.password = password
        self.email = email or login
        self.display_name = display_name if display_name is not None else login
        self.default_files = default_files
        self.avatar = avatar          # Base64 text, "" for a user without an image
        self.quota = quota or (0, 0)  # (mailbox size, mailbox quota)

    def to_json(self):
        return {"login": self.login, "email": self.email, "display_name": self.display_name,
                "default_files": self.default_files}


class Node:
    def __init__(self, name, is_dir, owner, item_id):
        self.name = name
        self.is_dir = is_dir
        self.owner = owner            # login of the owning user
        self.item_id = item_id
        self.version = 1
        self.parent = None
        self.children = {}            # folded name -> Node
        self.body = None              # path of the content file
        self.size = 0
        self.sha256 = hashlib.sha256(b"").hexdigest()
        self.mtime = time.time()
        self.content_type = "application/octet-stream"
        self.dead = {}                # (namespace, name) -> XML text of the property element
        self.extra_type = None        # resourcetype children given by an extended MKCOL
        self.acl = {}                 # login -> privilege mask set on this folder
        self.deny = {}                # login -> privilege mask denied on this folder and below
        self.kind = "file"            # "root", "account", "collection", "file"

    @property
    def etag(self):
        return '"%s:%d"' % (self.item_id, self.version)

    def touch(self):
        self.version += 1
        self.mtime = time.time()

    def path(self):
        parts = []
        node = self
        while node.parent is not None:
            parts.append(node.name)
            node = node.parent
        parts.reverse()
        return "/webdav/" + "/".join(parts) + ("/" if self.is_dir and parts else "")

    def child(self, name):
        return self.children.get(fold(name))

    def add(self, node):
        node.parent = self
        self.children[fold(node.name)] = node

    def remove(self, node):
        self.children.pop(fold(node.name), None)
        node.parent = None

    def walk(self):
        yield self
        for c in sorted(self.children.values(), key=lambda n: n.name):
            yield from c.walk()


def fold(name):
    return name.casefold()


class Store:
    def __init__(self, body_dir):
        self.body_dir = body_dir
        os.makedirs(body_dir, exist_ok=True)
        self._ids = itertools.count(1000)
        self.users = {}
        self.root = None
        self.reset({})

    def new_id(self):
        return str(next(self._ids))

    def reset(self, fixture):
        """Replaces all state by the fixture: {"users": [...], "files": [{"user", "path", "text"
        or "size"}], "folders": [{"user", "path"}], "shares": [{"owner", "path", "user", "level"}]}."""
        for name in os.listdir(self.body_dir):
            os.unlink(os.path.join(self.body_dir, name))
        self.users = {}
        self.root = Node("", True, None, self.new_id())
        self.root.kind = "root"
        users = fixture.get("users")
        if users is None:
            users = default_users()
        for u in users:
            self.add_user(User(**u))
        for f in fixture.get("folders", []):
            self.make_dirs(f["user"], f["path"])
        for f in fixture.get("files", []):
            data = f["text"].encode() if "text" in f else b"x" * int(f.get("size", 0))
            node, _ = self.write_file(f["user"], f["path"], data)
        for s in fixture.get("shares", []):
            self.share(s["owner"], s["path"], s["user"], s.get("level", "read"))

    def add_user(self, user):
        self.users[user.login] = user
        if self.root.child(user.login) is None:
            home = Node(user.login, True, user.login, self.new_id())
            home.kind = "account"
            self.root.add(home)
        if user.default_files:
            rel = user.default_files
            prefix = "/webdav/%s/" % user.login
            if rel.startswith(prefix):
                self.make_dirs(user.login, rel[len(prefix):])

    def find_user(self, name):
        """The user signing in as `name`: a login or an e-mail address, in any letter case, as
        servers take them (they answer with their own spelling, the user's login)."""
        user = self.user_by_login(name)
        if user is not None:
            return user
        for u in self.users.values():
            if fold(u.email) == fold(name):
                return u
        return None

    def user_by_login(self, name):
        if name in self.users:
            return self.users[name]
        for u in self.users.values():
            if fold(u.login) == fold(name):
                return u
        return None

    def home(self, login):
        return self.root.child(login)

    # ---- paths -----------------------------------------------------------------------------
    def lookup(self, segments):
        """Node for the segments below /webdav/, or None."""
        node = self.root
        for s in segments:
            if not node.is_dir:
                return None
            node = node.child(s)
            if node is None:
                return None
        return node

    def lookup_rel(self, login, rel):
        return self.lookup([login] + [s for s in rel.split("/") if s])

    # ---- access ----------------------------------------------------------------------------
    def mask(self, node, login):
        """Privileges of login on node: the owner has all; others the nearest explicit grant less
        what this folder or one above denies them."""
        if node.kind == "root":
            return LOOKUP | READ_CONTENT | READ_CURRENT_USER_PRIVILEGE_SET
        if node.owner == login:
            return OWNER_MASK
        granted = None
        denied = 0
        n = node
        while n is not None and n.kind != "root":
            if granted is None and login in n.acl:
                granted = n.acl[login]
            denied |= n.deny.get(login, 0)
            n = n.parent
        return (granted or 0) & ~denied

    def effective_acl(self, node):
        """[(login, mask)] with the owner first, then every user with a grant here or above."""
        entries = [(node.owner, OWNER_MASK)] if node.owner else []
        seen = {node.owner}
        n = node
        while n is not None and n.kind != "root":
            for login, m in n.acl.items():
                if login not in seen:
                    seen.add(login)
                    entries.append((login, m))
            n = n.parent
        return entries

    def effective_denies(self, node):
        """[(login, mask)] of every user denied something here or above, the nearest folder's
        denial of a user merged with those above."""
        denied = {}
        n = node
        while n is not None and n.kind != "root":
            for login, m in n.deny.items():
                denied[login] = denied.get(login, 0) | m
            n = n.parent
        return sorted(denied.items())

    def visible(self, node, login):
        if node.kind == "root" or self.mask(node, login) & LOOKUP:
            return True
        return node.is_dir and any(self.mask(n, login) & LOOKUP for n in node.walk())

    # ---- changes ---------------------------------------------------------------------------
    def make_dirs(self, login, rel):
        node = self.home(login)
        created = []
        for s in [s for s in rel.split("/") if s]:
            c = node.child(s)
            if c is None:
                c = self.new_collection(s, node.owner)
                node.add(c)
                node.touch()
                created.append(c)
            node = c
        return node, created

    def new_collection(self, name, owner):
        n = Node(name, True, owner, self.new_id())
        n.kind = "collection"
        return n

    def body_path(self, node):
        return os.path.join(self.body_dir, node.item_id)

    def store_body(self, node, tmp_path, sha, size):
        os.replace(tmp_path, self.body_path(node))
        node.body = self.body_path(node)
        node.sha256 = sha
        node.size = size
        node.dead.pop(("kx", "filehash"), None)

    def write_file(self, login, rel, data):
        """Creates or replaces a file from bytes; returns (node, created)."""
        parts = [s for s in rel.split("/") if s]
        parent, _ = self.make_dirs(login, "/".join(parts[:-1]))
        node = parent.child(parts[-1])
        created = node is None
        if created:
            node = Node(parts[-1], False, parent.owner, self.new_id())
            parent.add(node)
            parent.touch()
        else:
            node.touch()
        tmp = self.body_path(node) + ".part"
        with open(tmp, "wb") as f:
            f.write(data)
        self.store_body(node, tmp, hashlib.sha256(data).hexdigest(), len(data))
        return node, created

    def delete(self, node):
        parent = node.parent
        for n in node.walk():
            if n.body and os.path.exists(n.body):
                os.unlink(n.body)
        parent.remove(node)
        parent.touch()

    def copy_tree(self, src, name, owner, with_members=True):
        n = Node(name, src.is_dir, owner, self.new_id())
        n.kind = "collection" if src.is_dir else "file"
        n.dead = dict(src.dead)
        n.extra_type = src.extra_type
        n.content_type = src.content_type
        if src.is_dir:
            for c in (src.children.values() if with_members else []):
                n.add(self.copy_tree(c, c.name, owner))
        else:
            with open(src.body, "rb") as fin, open(self.body_path(n), "wb") as fout:
                while True:
                    block = fin.read(1 << 20)
                    if not block:
                        break
                    fout.write(block)
            n.body = self.body_path(n)
            n.size = src.size
            n.sha256 = src.sha256
        return n

    def share(self, owner, rel, login, level):
        node = self.lookup_rel(owner, rel)
        if node is None or not node.is_dir:
            raise KeyError("no folder %s of %s" % (rel, owner))
        mask = LEVEL_MASKS[level] if not isinstance(level, int) or level in LEVEL_MASKS else level
        added = login not in node.acl
        if mask == 0:
            node.acl.pop(login, None)
        else:
            node.acl[login] = mask
        node.touch()
        return node, added

    def deny_privileges(self, owner, rel, login, mask):
        node = self.lookup_rel(owner, rel)
        if node is None or not node.is_dir:
            raise KeyError("no folder %s of %s" % (rel, owner))
        if mask == 0:
            node.deny.pop(login, None)
        else:
            node.deny[login] = mask
        node.touch()
        return node


def default_users():
    return [
        {"login": "alice", "password": "alice-secret", "email": "alice@example.test",
         "display_name": "Alice Example", "default_files": "/webdav/alice/Documents/",
         "avatar": "iVBORw0KGgo=", "quota": [1024, 2048]},
        {"login": "bob", "password": "bob-secret", "email": "bob@example.test",
         "display_name": "Bob Example", "default_files": "/webdav/bob/Documents/",
         "avatar": "", "quota": [10, 100]},
        {"login": "carol", "password": "carol-secret", "email": "carol@example.test",
         "display_name": "Carol Example"},
    ]
