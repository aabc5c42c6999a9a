"""Debian's apache2 with mod_dav, mod_dav_fs and mod_auth_digest on 127.0.0.1, configured in a
scratch folder, serving /webdav/<login>/ for one user: the reference the test server is compared
with. Started and ended by its own pid."""
import hashlib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile

from .auth import REALM
from .harness import wait_for

APACHE = "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"
READY_TIMEOUT_SECONDS = 20
RUN_USER = "www-data"

CONFIG = """
ServerName 127.0.0.1
ServerRoot "{root}"
PidFile "{root}/run/httpd.pid"
DefaultRuntimeDir "{root}/run"
Mutex file:{root}/run default
ErrorLog "{root}/error.log"
LogLevel warn
Listen 127.0.0.1:{port}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_user_module {modules}/mod_authz_user.so
LoadModule authn_core_module {modules}/mod_authn_core.so
LoadModule authn_file_module {modules}/mod_authn_file.so
LoadModule auth_digest_module {modules}/mod_auth_digest.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule dav_module {modules}/mod_dav.so
LoadModule dav_fs_module {modules}/mod_dav_fs.so
{user}
DavLockDB "{root}/lock/DavLock"
DavDepthInfinity On
Alias /webdav/{login} "{root}/dav/{login}"
<Directory "{root}/dav">
    Dav On
    AuthType Digest
    AuthName "{realm}"
    AuthDigestProvider file
    AuthUserFile "{root}/digest.pw"
    Require valid-user
</Directory>
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def available():
    return os.path.exists(APACHE) and os.path.exists(os.path.join(MODULES, "mod_dav_fs.so"))


class Apache:
    def __init__(self, login, password):
        self.root = tempfile.mkdtemp(prefix="kxtest-apache-")
        self.port = free_port()
        for sub in ("run", "lock", "dav/" + login):
            os.makedirs(os.path.join(self.root, sub))
        digest = hashlib.md5(("%s:%s:%s" % (login, REALM, password)).encode()).hexdigest()
        with open(os.path.join(self.root, "digest.pw"), "w") as f:
            f.write("%s:%s:%s\n" % (login, REALM, digest))
        user = ""
        if os.geteuid() == 0:
            # As root Apache drops to its user, which must own the tree it serves.
            user = "User %s\nGroup %s" % (RUN_USER, RUN_USER)
            entry = pwd.getpwnam(RUN_USER)
            os.chmod(self.root, 0o755)
            for folder, dirs, files in os.walk(self.root):
                for name in dirs + files + [""]:
                    os.chown(os.path.join(folder, name), entry.pw_uid, entry.pw_gid)
        conf = os.path.join(self.root, "httpd.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(root=self.root, port=self.port, modules=MODULES, user=user,
                                  login=login, realm=REALM))
        self.proc = subprocess.Popen([APACHE, "-f", conf, "-DFOREGROUND"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        if not wait_for(self._answers, timeout=READY_TIMEOUT_SECONDS):
            err = self.error_text()
            self.stop()
            raise RuntimeError("apache2 did not start: " + err)

    def _answers(self):
        if self.proc.poll() is not None:
            raise RuntimeError("apache2 ended: " + self.error_text())
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def error_text(self):
        path = os.path.join(self.root, "error.log")
        text = open(path).read() if os.path.exists(path) else ""
        if self.proc.poll() is not None and self.proc.stderr is not None:
            text += self.proc.stderr.read().decode(errors="replace")
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)
