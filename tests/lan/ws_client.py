#!/usr/bin/env python3
"""WebSocket clients of the web remote, driven by JSON lines (the tests' and benchmark's browser stand-in).

    ws_client.py URL [--clients N]

Input lines (JSON): {"c": I, "send": OBJECT}   the object as a text message (I defaults to 0; "c": "all" for every client)
                    {"c": I, "raw": TEXT}      the text as it is
                    {"c": I, "bytes": N}       a text message of N bytes
                    {"c": I, "binary": N}      a binary message of N bytes
                    {"c": I, "flood": N}       N pings as fast as they go
                    {"c": I, "close": true}
                    {"op": "quit"}
Output lines: {"event":"open","c":I}, {"event":"msg","c":I,"data":...}, {"event":"closed","c":I,"code":..,"reason":..},
              {"event":"error","c":I,"text":..}; "ready" once every client has opened (or failed).
"""
import asyncio
import json
import time
import sys

import websockets


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n")
    sys.stdout.flush()


async def run_client(i, url, conns, opened):
    try:
        ws = await websockets.connect(url, max_size=None, ping_interval=None, open_timeout=10, compression=None)
    except Exception as e:  # noqa: BLE001 - every failure is reported as a line
        emit({"event": "error", "c": i, "text": str(e)})
        opened.set_result(None) if not opened.done() else None
        return
    conns[i] = ws
    emit({"event": "open", "c": i})
    if not opened.done():
        opened.set_result(None)
    try:
        async for msg in ws:
            try:
                data = json.loads(msg)
            except ValueError:
                data = msg
            emit({"event": "msg", "c": i, "data": data, "t": round(time.monotonic() * 1000, 3)})
    except websockets.ConnectionClosed:
        pass
    emit({"event": "closed", "c": i, "code": ws.close_code, "reason": ws.close_reason})


async def main():
    url = sys.argv[1]
    n = 1
    if "--clients" in sys.argv:
        n = int(sys.argv[sys.argv.index("--clients") + 1])
    conns = {}
    futures = [asyncio.get_running_loop().create_future() for _ in range(n)]
    tasks = [asyncio.create_task(run_client(i, url, conns, futures[i])) for i in range(n)]
    await asyncio.gather(*futures)
    emit({"event": "ready", "open": len(conns)})

    reader = asyncio.StreamReader()
    await asyncio.get_running_loop().connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
        except ValueError:
            emit({"event": "error", "text": "not JSON: " + line.decode(errors="replace")})
            continue
        if cmd.get("op") == "quit":
            break
        targets = list(conns.keys()) if cmd.get("c") == "all" else [cmd.get("c", 0)]
        for c in targets:
            ws = conns.get(c)
            if ws is None:
                emit({"event": "error", "c": c, "text": "no such client"})
                continue
            try:
                if "send" in cmd:
                    await ws.send(json.dumps(cmd["send"], ensure_ascii=False))
                elif "raw" in cmd:
                    await ws.send(cmd["raw"])
                elif "bytes" in cmd:
                    await ws.send("x" * int(cmd["bytes"]))
                elif "binary" in cmd:
                    await ws.send(b"\0" * int(cmd["binary"]))
                elif "flood" in cmd:
                    for _ in range(int(cmd["flood"])):
                        await ws.send('{"op":"ping"}')
                elif cmd.get("close"):
                    await ws.close()
            except websockets.ConnectionClosed:
                emit({"event": "error", "c": c, "text": "closed"})
    for ws in conns.values():
        await ws.close()
    for t in tasks:
        t.cancel()


if __name__ == "__main__":
    asyncio.run(main())
