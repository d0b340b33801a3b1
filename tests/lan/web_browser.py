#!/usr/bin/python3
"""Drives headless Chromium through the DevTools protocol against the box's web remote.

    web_browser.py check URL --initials TEXT --out DIR      open the pairing address, search, order, screenshots
    web_browser.py refused URL --out DIR                    a wrong pairing code: the page must say so
    web_browser.py paint URL --runs N                       first paint and bytes with a cold cache, N fresh browsers
    web_browser.py paint-warm URL --runs N                  the same in one running browser, its cache emptied each time

Prints one JSON line per step ({"event": ...}); the last is "done" or "fail". Each run starts its own Chromium with an
empty profile and ends it (and removes the profile) before the script exits.
"""
import asyncio
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import websockets

PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True}


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="ktv-chromium-")
        args = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-proxy-server", "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
                "--window-size=390,844", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.ws = None
        self.next_id = 0
        self.waiters = {}
        self.events = []
        self.event_cond = None

    async def start(self):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(200):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = f.read().split()
                if len(lines) >= 2:
                    break
            await asyncio.sleep(0.05)
        else:
            raise RuntimeError("chromium did not start")
        browser_url = "ws://127.0.0.1:%s%s" % (lines[0], lines[1])
        self.ws = await websockets.connect(browser_url, max_size=None, ping_interval=None)
        self.event_cond = asyncio.Condition()
        self.reader = asyncio.create_task(self._read())
        targets = await self.call("Target.getTargets")
        page = next(t for t in targets["targetInfos"] if t["type"] == "page")
        attached = await self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})
        self.session = attached["sessionId"]

    async def _read(self):
        async for msg in self.ws:
            m = json.loads(msg)
            if "id" in m and m["id"] in self.waiters:
                self.waiters.pop(m["id"]).set_result(m)
            elif "method" in m:
                async with self.event_cond:
                    self.events.append(m)
                    self.event_cond.notify_all()

    async def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and getattr(self, "session", None):
            msg["sessionId"] = self.session
        fut = asyncio.get_running_loop().create_future()
        self.waiters[self.next_id] = fut
        await self.ws.send(json.dumps(msg))
        reply = await asyncio.wait_for(fut, 20)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    async def wait_event(self, method, timeout=15):
        deadline = time.monotonic() + timeout
        async with self.event_cond:
            while True:
                for i, e in enumerate(self.events):
                    if e["method"] == method:
                        return self.events.pop(i)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no " + method)
                try:
                    await asyncio.wait_for(self.event_cond.wait(), left)
                except asyncio.TimeoutError:
                    pass

    async def js(self, expression):
        r = await self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + json.dumps(r["exceptionDetails"])[:300])
        return r["result"].get("value")

    async def until(self, expression, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if await self.js(expression):
                return
            await asyncio.sleep(0.05)
        raise RuntimeError("timed out waiting for " + what)

    async def tap(self, selector):
        box = await self.js("(() => { const e = document.querySelector(%s); if (!e) return null; e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        if not box:
            raise RuntimeError("nothing to tap at " + selector)
        for kind in ("mousePressed", "mouseReleased"):
            await self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1], "button": "left", "clickCount": 1})

    async def shot(self, path):
        r = await self.call("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as f:
            f.write(base64.b64decode(r["data"]))
        emit({"event": "shot", "path": path})

    async def open(self, url):
        await self.call("Network.enable")
        await self.call("Page.enable")
        await self.call("Network.setCacheDisabled", {"cacheDisabled": True})
        await self.call("Emulation.setDeviceMetricsOverride", PHONE)
        await self.call("Emulation.setTouchEmulationEnabled", {"enabled": True})
        await self.call("Page.navigate", {"url": url})
        await self.wait_event("Page.loadEventFired")

    def transferred(self):
        # Every HTTP response of the page (headers included); the WebSocket is not a loading.
        return sum(e["params"].get("encodedDataLength", 0) for e in self.events if e["method"] == "Network.loadingFinished")

    async def close(self):
        try:
            await self.call("Browser.close", session=False)
        except Exception:  # noqa: BLE001 - it may be gone already
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


async def first_paint(b):
    await b.until("performance.getEntriesByName('first-contentful-paint').length > 0", "first paint")
    return await b.js("performance.getEntriesByName('first-contentful-paint')[0].startTime")


async def check(url, initials, out):
    b = Browser()
    try:
        await b.start()
        await b.open(url)
        fcp = await first_paint(b)
        await b.until("window.ktvRemote && window.ktvRemote.state.open", "the box's welcome")
        emit({"event": "paint", "fcp_ms": fcp, "bytes": b.transferred()})
        # Search by initials, typed as a guest would.
        await b.tap("#q")
        await b.call("Input.insertText", {"text": initials})
        await b.until("ktvRemote.state.query && ktvRemote.state.query.op === 'search' && ktvRemote.state.shown.length > 0 &&"
                      " document.querySelectorAll('#results .row').length > 0", "search results")
        found = await b.js("ktvRemote.state.shown.map(s => s.id)")
        emit({"event": "searched", "ids": found[:20], "total": await b.js("ktvRemote.state.total")})
        await b.js("document.activeElement.blur()")
        await b.shot(os.path.join(out, "search.png"))
        ordered = found[0]
        await b.tap("#results .row:first-child [data-act=add]")
        await b.until("ktvRemote.state.lists.wait.some(s => s.id === %s)" % json.dumps(ordered), "the order in the wait list")
        emit({"event": "ordered", "id": ordered})
        await b.until("!document.getElementById('toast').hidden", "the order's banner")
        await b.shot(os.path.join(out, "ordered.png"))
        await b.tap(".bottom [data-v=lists]")
        await b.until("Array.from(document.querySelectorAll('#listRows .title')).some(e => e.textContent === ktvRemote.state.lists.wait.find(s => s.id === %s).title)"
                      % json.dumps(ordered), "the song on the wait list's page")
        await b.js("document.getElementById('toast').hidden = true")
        await b.shot(os.path.join(out, "lists.png"))
        await b.tap(".bottom [data-v=search]")
        await b.tap("#browse [data-b=singers]")
        await b.until("document.querySelectorAll('#results .singer').length > 0", "the singers")
        await b.js("document.getElementById('toast').hidden = true")
        await b.shot(os.path.join(out, "singers.png"))
        # Sing another result now (the box starts it at once), then the controls show it playing.
        await b.tap("#browse [data-b=hot]")
        await b.until("ktvRemote.state.query.op === 'list' && document.querySelectorAll('#results .row').length > 1", "the hot list")
        sung = await b.js("ktvRemote.state.shown.find(s => !ktvRemote.state.lists.wait.some(w => w.id === s.id)).id")
        await b.tap("#results .row [data-act=sing][data-i='%d']" % (await b.js("ktvRemote.state.shown.findIndex(s => s.id === %s)" % json.dumps(sung))))
        await b.until("ktvRemote.state.lists.now && ktvRemote.state.lists.now.id === %s" % json.dumps(sung), "the song sung now")
        emit({"event": "sung", "id": sung})
        await b.tap(".bottom [data-v=control]")
        await b.until("!document.getElementById('v-control').hidden", "the controls")
        await b.until("ktvRemote.state.progress > 0 && ktvRemote.state.time >= 1", "the progress of the song", 15)
        await b.tap("#pitchUp")
        await b.until("document.getElementById('pitchVal').textContent === '+1'", "the key shown as +1 from the box")
        await b.js("document.getElementById('toast').hidden = true")
        await b.shot(os.path.join(out, "controls.png"))
        emit({"event": "done", "ok": True})
    except Exception as e:  # noqa: BLE001
        emit({"event": "fail", "text": str(e)})
    finally:
        await b.close()


async def refused(url, out):
    b = Browser()
    try:
        await b.start()
        await b.open(url)
        await b.until("!document.getElementById('fatal').hidden", "the refusal on the page", 15)
        text = await b.js("document.getElementById('fatalTitle').textContent + '|' + document.getElementById('fatalText').textContent")
        await b.shot(os.path.join(out, "refused.png"))
        emit({"event": "refused", "text": text})
        emit({"event": "done", "ok": True})
    except Exception as e:  # noqa: BLE001
        emit({"event": "fail", "text": str(e)})
    finally:
        await b.close()


async def paint(url, runs):
    results = []
    try:
        for _ in range(runs):
            b = Browser()
            try:
                await b.start()
                await b.open(url)
                fcp = await first_paint(b)
                await b.until("window.ktvRemote && window.ktvRemote.state.open", "the box's welcome")
                results.append({"fcp_ms": fcp, "bytes": b.transferred()})
                emit({"event": "paint", **results[-1]})
            finally:
                await b.close()
        emit({"event": "done", "ok": True, "runs": results})
    except Exception as e:  # noqa: BLE001
        emit({"event": "fail", "text": str(e)})


async def paint_warm(url, runs):
    results = []
    b = Browser()
    try:
        await b.start()
        await b.call("Network.enable")
        await b.call("Page.enable")
        await b.call("Emulation.setDeviceMetricsOverride", PHONE)
        for _ in range(runs):
            await b.call("Network.clearBrowserCache")
            await b.call("Network.setCacheDisabled", {"cacheDisabled": True})
            await b.call("Page.navigate", {"url": "about:blank"})
            await b.wait_event("Page.loadEventFired")
            b.events.clear()
            await b.call("Page.navigate", {"url": url})
            await b.wait_event("Page.loadEventFired")
            fcp = await first_paint(b)
            await b.until("window.ktvRemote && window.ktvRemote.state.open", "the box's welcome")
            results.append({"fcp_ms": fcp, "bytes": b.transferred()})
            emit({"event": "paint", **results[-1]})
        emit({"event": "done", "ok": True, "runs": results})
    except Exception as e:  # noqa: BLE001
        emit({"event": "fail", "text": str(e)})
    finally:
        await b.close()


def main():
    mode, url = sys.argv[1], sys.argv[2]
    opts = dict(zip(sys.argv[3::2], sys.argv[4::2]))
    if mode == "check":
        os.makedirs(opts["--out"], exist_ok=True)
        asyncio.run(check(url, opts["--initials"], opts["--out"]))
    elif mode == "refused":
        os.makedirs(opts["--out"], exist_ok=True)
        asyncio.run(refused(url, opts["--out"]))
    elif mode == "paint":
        asyncio.run(paint(url, int(opts.get("--runs", "10"))))
    elif mode == "paint-warm":
        asyncio.run(paint_warm(url, int(opts.get("--runs", "10"))))
    else:
        emit({"event": "fail", "text": "unknown mode " + mode})


if __name__ == "__main__":
    main()
