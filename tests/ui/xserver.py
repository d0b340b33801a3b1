"""An X server of a test's own (Xvfb), for the box's runs with real key events."""
import os
import subprocess
import time


def start_x(width=1920, height=1080):
    """Starts Xvfb on a free display; returns (process, ":N"). Other runs on the machine start
    X servers too: a display that cannot be reached is given up for another."""
    for _ in range(5):
        rfd, wfd = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (width, height),
                                   "-nolisten", "tcp"], pass_fds=[wfd], stderr=subprocess.DEVNULL)
        os.close(wfd)
        number = os.read(rfd, 16).decode().strip()
        os.close(rfd)
        name = ":" + number
        for _ in range(50):
            if server.poll() is not None:
                break
            probe = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=name),
                                   capture_output=True)
            if probe.returncode == 0:
                return server, name
            time.sleep(0.1)
        server.terminate()
        server.wait()
    raise RuntimeError("no X server could be started")


def closed_services_settings(data_dir, assets_dir):
    """Settings that keep a box to this machine: the LAN off and every outside service on a
    closed loopback port."""
    return ('[lan]\nenabled = false\n[web_remote]\nenabled = false\n'
            '[web]\napi_host = "127.0.0.1:9"\n[content]\ncdn_host = "127.0.0.1:9"\nftp_host = "127.0.0.1:9"\n'
            '[video]\nsearch_host = "127.0.0.1:9"\nregistry_host = "127.0.0.1:9"\nservice_host = "127.0.0.1:9"\n'
            '[update]\nversion_url = "http://127.0.0.1:9/version.txt"\n'
            '[paths]\ndata_dir = "%s"\nassets_dir = "%s"\n' % (data_dir, assets_dir))
