"""Test certificates made with the openssl command: a CA with a leaf for 127.0.0.1 and localhost,
and a self-signed leaf for the same names. Nothing here is ever installed or trusted system-wide."""
import os
import subprocess

OPENSSL = "openssl"
SUBJECT_ALT_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"
VALID_DAYS = "30"


def _run(args, cwd):
    subprocess.run([OPENSSL] + args, cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _ec_key_args():
    return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_certificates(folder):
    """Writes ca.pem, ca-key.pem, leaf.pem, leaf-key.pem, self.pem and self-key.pem into folder
    (reusing them when they are already there) and returns their paths by name."""
    os.makedirs(folder, exist_ok=True)
    paths = {name: os.path.join(folder, name + ".pem")
             for name in ("ca", "ca-key", "leaf", "leaf-key", "self", "self-key")}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    _run(["req", "-x509"] + _ec_key_args() + [
        "-keyout", paths["ca-key"], "-out", paths["ca"], "-days", VALID_DAYS,
        "-subj", "/CN=Brindle Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    csr = os.path.join(folder, "leaf.csr")
    _run(["req", "-new"] + _ec_key_args() + [
        "-keyout", paths["leaf-key"], "-out", csr, "-subj", "/CN=localhost"], folder)
    ext = os.path.join(folder, "leaf.ext")
    with open(ext, "w") as f:
        f.write(SUBJECT_ALT_NAMES + "\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    _run(["x509", "-req", "-in", csr, "-CA", paths["ca"], "-CAkey", paths["ca-key"],
          "-CAcreateserial", "-out", paths["leaf"], "-days", VALID_DAYS, "-extfile", ext], folder)
    _run(["req", "-x509"] + _ec_key_args() + [
        "-keyout", paths["self-key"], "-out", paths["self"], "-days", VALID_DAYS,
        "-subj", "/CN=localhost", "-addext", SUBJECT_ALT_NAMES], folder)
    return paths
