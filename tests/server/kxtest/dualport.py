"""One port that speaks both plain HTTP and TLS, as a server on one host:port may: each connection
is handed, by its first byte (0x16 opens a TLS handshake), to the plain or the TLS port of the test
server, and its bytes are copied both ways until either side closes."""
import asyncio

TLS_HANDSHAKE = 0x16
COPY_BYTES = 65536


async def _copy(reader, writer):
    try:
        while True:
            data = await reader.read(COPY_BYTES)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except RuntimeError:
            pass


async def start(plain_port, tls_port):
    async def handle(reader, writer):
        try:
            first = await reader.read(1)
            if not first:
                writer.close()
                return
            port = tls_port if first[0] == TLS_HANDSHAKE else plain_port
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)
        except (ConnectionError, OSError):
            writer.close()
            return
        up_writer.write(first)
        await asyncio.gather(_copy(reader, up_writer), _copy(up_reader, writer))

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1]
