#!/usr/bin/python3
"""Starts the Kestrix test server on 127.0.0.1 (one plain and one TLS port) and prints one ready
line of JSON on stdout: {"ready": true, "http_port": ..., "https_port": ..., "ca": ..., ...}.
It stops by itself when its stdin closes (unless --ignore-stdin), when its parent dies, or on
SIGTERM/SIGINT. Test code only; run it with /usr/bin/python3 (Debian's python3-aiohttp)."""
import argparse
import asyncio
import ctypes
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

from kxtest import certs, dns, dualport, server as srv  # noqa: E402

PR_SET_PDEATHSIG = 1
PARENT_POLL_SECONDS = 0.5


def die_with_parent():
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except OSError:
        pass  # the parent poll below still notices a dead parent


async def run(args):
    work = tempfile.mkdtemp(prefix="kxtest-server-")
    try:
        cert_dir = args.cert_dir or os.path.join(work, "certs")
        paths = certs.make_certificates(cert_dir)
        leaf, key = (paths["leaf"], paths["leaf-key"]) if args.tls == "ca" else \
            (paths["self"], paths["self-key"])
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(leaf, key)
        hosts = os.path.join(work, "hosts")
        server = srv.Server(os.path.join(work, "bodies"), hosts, kx_ns=args.kx_ns,
                            api_ns=args.api_ns)
        runner = web.AppRunner(server.app(), access_log=None, handle_signals=False)
        await runner.setup()
        plain = web.TCPSite(runner, "127.0.0.1", args.http_port)
        secure = web.TCPSite(runner, "127.0.0.1", args.https_port, ssl_context=tls)
        await plain.start()
        await secure.start()
        dns_transport, dns_port = await dns.start(server.dns)
        http_port = plain._server.sockets[0].getsockname()[1]
        https_port = secure._server.sockets[0].getsockname()[1]
        dual, dual_port = await dualport.start(http_port, https_port)
        ready = {"ready": True, "http_port": http_port, "https_port": https_port,
                 "dual_port": dual_port,
                 "tls": args.tls, "cert": leaf, "key": key,
                 "ca": paths["ca"], "leaf": paths["leaf"], "self_signed": paths["self"],
                 "dns_port": dns_port, "hosts": hosts, "control": srv.CONTROL_PREFIX, "kx_ns": args.kx_ns, "api_ns": args.api_ns,
                 "dir": work, "pid": os.getpid()}
        # The handlers stand before the ready line: a parent that dies right after reading it must
        # still find a server that cleans up on SIGTERM.
        loop = asyncio.get_running_loop()
        done = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, done.set)
        print(json.dumps(ready), flush=True)
        if not args.ignore_stdin:
            def on_stdin():
                if not os.read(sys.stdin.fileno(), 4096):
                    loop.remove_reader(sys.stdin.fileno())
                    done.set()
            loop.add_reader(sys.stdin.fileno(), on_stdin)
        parent = os.getppid()

        async def watch_parent():
            while not done.is_set():
                if os.getppid() != parent:
                    done.set()
                await asyncio.sleep(PARENT_POLL_SECONDS)
        watcher = asyncio.ensure_future(watch_parent())
        await done.wait()
        watcher.cancel()
        for s in list(server.ws_sessions):
            await s.ws.close()
        dns_transport.close()
        dual.close()
        await runner.cleanup()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", choices=("ca", "self"), default="ca",
                        help="leaf of the TLS port: signed by the test CA, or self-signed")
    parser.add_argument("--cert-dir", help="folder for the certificates (made when missing)")
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when stdin closes (parent death still stops it)")
    parser.add_argument("--kx-ns", default=srv.DEFAULT_KX_NS)
    parser.add_argument("--api-ns", default=srv.DEFAULT_API_NS)
    args = parser.parse_args()
    die_with_parent()
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
