"""MP4 output judged by independent readers: mkvtoolnix (probe, remux to Matroska and extract back to
Annex B for libde265), ffprobe/ffmpeg from ../shared/tools/ffmpeg, and mp4box.js from the npm
registry. Each reader that is missing skips its part. Every stream carries MD5 picture hashes that
the test checks against hashes of the reconstruction it computes itself."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from stream_hashes import picture_md5s, sei_md5s  # noqa: E402
CLIP = os.path.join(ROOT, "clips", "foreman_qcif_176x144_30fps_30f.y4m")
OVRA = os.environ.get("OVRA", "ovra")
DECODER = os.environ.get("OVRA_DECODER", "libde265-dec265")
FFMPEG_DIR = os.path.join(ROOT, "..", "shared", "tools", "ffmpeg")
NODE_DIR = os.environ.get("OVRA_NODE_DIR", os.path.join(tempfile.gettempdir(), "ovra-mp4-node"))
WIDTH, HEIGHT, PICTURES = 176, 144, 20
PICTURE_BYTES = WIDTH * HEIGHT * 3 // 2
ENCODE = ["--bframes", "3", "--keyint", "8", "--frames", str(PICTURES), "--hash", "1", "--no-progress"]


def tool(name):
    path = os.path.join(FFMPEG_DIR, name)
    return path if os.access(path, os.X_OK) else None


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, check=True, **kwargs)


def clip_with_rate(path, rate):
    """The bundled clip with its stream header's rate replaced by `rate` ("30000:1001")."""
    with open(CLIP, "rb") as f:
        header, body = f.readline(), f.read()
    header = re.sub(rb" F\d+:\d+", b" F" + rate.encode(), header)
    with open(path, "wb") as f:
        f.write(header + body)


def node_reader():
    """The directory holding mp4box.js, installed from the npm registry on first use; None when
    npm or the registry is not there."""
    if os.path.isdir(os.path.join(NODE_DIR, "node_modules", "mp4box")):
        return NODE_DIR
    if not shutil.which("npm") or not shutil.which("node"):
        return None
    os.makedirs(NODE_DIR, exist_ok=True)
    try:
        # Few retries: without a registry the test skips in seconds rather than minutes.
        subprocess.run(["npm", "install", "--prefix", NODE_DIR, "--no-audit", "--no-fund", "--silent",
                        "--fetch-retries", "1", "--fetch-timeout", "30000", "mp4box@2"],
                       capture_output=True, timeout=180, check=True)
    except (subprocess.SubprocessError, OSError):
        return None
    return NODE_DIR if os.path.isdir(os.path.join(NODE_DIR, "node_modules", "mp4box")) else None


class MP4Files(unittest.TestCase):
    """One B-picture encode at 30 and at 30000/1001 fps, each read by every reader."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovra-mp4-")
        cls.cases = {}
        for rate, name in (("30:1", "clip.mp4"), ("30000:1001", "clip.MP4")):  # the extension in any case
            source = os.path.join(cls.tmp, rate.replace(":", "_") + ".y4m")
            clip_with_rate(source, rate)
            mp4, recon = os.path.join(cls.tmp, rate.replace(":", "_") + name), os.path.join(cls.tmp, "recon.yuv")
            run([OVRA, source, "-o", mp4, "-r", recon, *ENCODE])
            with open(recon, "rb") as f:
                recon_bytes = f.read()
            num, den = (int(v) for v in rate.split(":"))
            cls.cases[rate] = (mp4, recon_bytes, Fraction(num, den))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def each_case(self):
        for rate, case in self.cases.items():
            with self.subTest(rate=rate):
                yield case

    def assert_stream_is_recon(self, stream, recon):
        self.assertEqual(len(recon), PICTURES * PICTURE_BYTES)
        self.assertEqual(sorted(sei_md5s(stream)), sorted(picture_md5s(recon, WIDTH, HEIGHT)))
        annexb, decoded = os.path.join(self.tmp, "stream.hevc"), os.path.join(self.tmp, "decoded.yuv")
        with open(annexb, "wb") as f:
            f.write(stream)
        run([DECODER, "-q", "-o", decoded, annexb])
        with open(decoded, "rb") as f:
            self.assertEqual(f.read(), recon)

    def test_file_layout(self):
        for mp4, _, _ in self.each_case():
            with open(mp4, "rb") as f:
                data = f.read()
            self.assertEqual(data[4:12], b"ftypisom")
            self.assertNotIn(b"\x00\x00\x00\x01\x40\x01", data)  # no start code: the VPS is in hvcC
            # moov after mdat: written as the pictures came
            self.assertLess(data.index(b"mdat"), data.index(b"moov"))
            self.assertIn(b"hvc1", data)
            self.assertIn(b"hvcC", data)

    def test_mkvtoolnix_remux_round_trips_to_the_recon(self):
        if not shutil.which("mkvmerge") or not shutil.which("mkvextract"):
            self.skipTest("mkvtoolnix is not installed")
        for mp4, recon, rate in self.each_case():
            info = json.loads(run(["mkvmerge", "-J", mp4]).stdout)
            self.assertEqual(info["container"]["type"], "QuickTime/MP4")
            self.assertEqual(info["errors"], [])
            (track,) = info["tracks"]
            self.assertEqual(track["codec"], "HEVC/H.265/MPEG-H")
            self.assertEqual(track["properties"]["pixel_dimensions"], f"{WIDTH}x{HEIGHT}")
            mkv, hevc = os.path.join(self.tmp, "remux.mkv"), os.path.join(self.tmp, "extracted.hevc")
            run(["mkvmerge", "-q", "-o", mkv, mp4])
            (mkv_track,) = json.loads(run(["mkvmerge", "-J", mkv]).stdout)["tracks"]
            self.assertAlmostEqual(mkv_track["properties"]["default_duration"], 1e9 / float(rate), delta=1)
            run(["mkvextract", "-q", mkv, "tracks", f"0:{hevc}"])
            with open(hevc, "rb") as f:
                self.assert_stream_is_recon(f.read(), recon)
            if tool("ffprobe"):
                # Matroska keeps the presentation times: in the decoder's output order they rise by one picture
                self.assert_presentation_times(mkv, rate)

    def assert_presentation_times(self, path, rate):
        frames = run([tool("ffprobe"), "-v", "error", "-show_entries", "frame=pts_time", "-of", "csv=p=0", path],
                     text=True).stdout.split()
        self.assertEqual(len(frames), PICTURES)
        for i, pts in enumerate(frames):
            self.assertAlmostEqual(float(pts), float(i / rate), delta=0.0015, msg=f"picture {i}")

    def test_ffprobe_durations_and_ffmpeg_decode(self):
        if not tool("ffprobe") or not tool("ffmpeg"):
            self.skipTest("../shared/tools/ffmpeg is absent")
        for mp4, recon, rate in self.each_case():
            probe = json.loads(run([tool("ffprobe"), "-v", "error", "-show_entries",
                                    "stream=codec_name,codec_tag_string,nb_frames,duration,r_frame_rate,start_time:"
                                    "format=duration", "-of", "json", mp4]).stdout)
            (stream,) = probe["streams"]
            self.assertEqual((stream["codec_name"], stream["codec_tag_string"]), ("hevc", "hvc1"))
            self.assertEqual(int(stream["nb_frames"]), PICTURES)
            self.assertEqual(Fraction(stream["r_frame_rate"]), rate)
            self.assertAlmostEqual(float(stream["start_time"]), 0, places=6)
            self.assertAlmostEqual(float(stream["duration"]), float(PICTURES / rate), places=5)
            self.assertAlmostEqual(float(probe["format"]["duration"]), float(PICTURES / rate), places=5)
            # The decoder puts the pictures in their order; the container's times must agree with it.
            self.assert_presentation_times(mp4, rate)
            decoded = run([tool("ffmpeg"), "-v", "error", "-i", mp4, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"])
            self.assertEqual(decoded.stderr, b"")  # a mismatching MD5 hash would be reported here
            self.assertEqual(decoded.stdout, recon)
            annexb = run([tool("ffmpeg"), "-v", "error", "-i", mp4, "-c", "copy", "-bsf:v", "hevc_mp4toannexb",
                          "-f", "hevc", "-"]).stdout
            self.assert_stream_is_recon(annexb, recon)

    def test_mp4box_timestamps_sync_samples_and_duration(self):
        node_dir = node_reader()
        if not node_dir:
            self.skipTest("npm, node or the npm registry is not available")
        for mp4, _, rate in self.each_case():
            env = dict(os.environ, NODE_PATH=os.path.join(node_dir, "node_modules"))
            info = json.loads(run(["node", os.path.join(HERE, "read_mp4box.cjs"), mp4], env=env).stdout)
            self.assertTrue(info["codec"].startswith("hvc1.1."), info["codec"])  # Main profile
            self.assertEqual((info["width"], info["height"]), (WIDTH, HEIGHT))
            self.assertEqual(Fraction(info["duration"], info["timescale"]), PICTURES / rate)
            self.assertEqual(Fraction(info["movieDuration"], info["movieTimescale"]), PICTURES / rate)
            samples = info["samples"]
            self.assertEqual(len(samples), PICTURES)
            tick = info["timescale"] / rate
            self.assertTrue(all(s["duration"] == tick for s in samples))
            self.assertEqual([s["dts"] for s in samples], [i * tick for i in range(PICTURES)])
            start = info["edits"][0]["mediaTime"] if info["edits"] else 0
            shown = [Fraction(s["cts"] - start) / tick for s in samples]
            self.assertEqual(sorted(shown), list(range(PICTURES)))  # every picture once, from 0
            self.assertNotEqual(shown, sorted(shown))  # B pictures come after their later reference
            self.assertTrue(all(s["cts"] >= s["dts"] for s in samples))
            # Sync samples: the IDR at 0 and the CRA the key-frame interval puts at decode position 16
            self.assertEqual([i for i, s in enumerate(samples) if s["sync"]], [0, 16])


class MP4Edges(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovra-mp4-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_other_names_stay_annex_b(self):
        for name in ("x.hevc", "x.265", "x.mp4v", "x.mp4.bin"):
            with self.subTest(name=name):
                out = os.path.join(self.tmp, name)
                run([OVRA, CLIP, "-o", out, "--frames", "2", "--no-progress"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(4), b"\x00\x00\x00\x01")

    def test_same_file_for_any_thread_counts(self):
        files = []
        # Wavefronts need two pool threads: both runs keep them.
        for threads in (["--threads", "2", "--frame-threads", "1"], ["--threads", "4", "--frame-threads", "3"]):
            out = os.path.join(self.tmp, f"t{len(files)}.mp4")
            run([OVRA, CLIP, "-o", out, *ENCODE, *threads])
            with open(out, "rb") as f:
                files.append(f.read())
        self.assertEqual(files[0], files[1])

    def test_pipe_is_refused(self):
        fifo = os.path.join(self.tmp, "pipe.mp4")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.DEVNULL)
        result = subprocess.run([OVRA, CLIP, "-o", fifo, "--frames", "2", "--no-progress"], capture_output=True,
                                text=True, timeout=60)
        reader.wait(timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("seekable", result.stderr)

    def test_interrupted_encode_stays_playable(self):
        """SIGINT while the input is still coming: the file holds the pictures the summary counts,
        and they decode to the reconstruction."""
        mp4, recon = os.path.join(self.tmp, "cut.mp4"), os.path.join(self.tmp, "cut.yuv")
        with open(CLIP, "rb") as f:
            header = f.readline()
            body = f.read()
        frame = len(body) // 30
        encoder = subprocess.Popen([OVRA, "-", "-o", mp4, "-r", recon, "--bframes", "3", "--hash", "1", "--log", "3",
                                    "--no-progress"], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        interrupted = threading.Event()

        def feed():
            # All but the last picture; the last one ends the read under way once the signal came.
            try:
                encoder.stdin.write(header + body[:29 * frame])
                encoder.stdin.flush()
                interrupted.wait(120)
                encoder.stdin.write(body[29 * frame:])
            except BrokenPipeError:
                pass
            try:
                encoder.stdin.close()
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        stderr, finished = [], 0
        for line in encoder.stderr:  # a picture is logged as finished only after the handler is in place
            stderr.append(line.decode())
            finished += line.lstrip(b"\r").startswith(b"POC ")
            if finished == 2:
                break
        encoder.send_signal(signal.SIGINT)
        interrupted.set()
        stderr.append(encoder.stderr.read().decode())
        encoder.stderr.close()
        feeder.join()
        encoder.wait(timeout=120)
        stderr = "".join(stderr)
        abort = re.search(r"aborted at input frame \d+, output frame (\d+)", stderr)
        self.assertIsNotNone(abort, stderr)
        written = int(abort.group(1))
        self.assertTrue(0 < written < 30, written)
        with open(recon, "rb") as f:
            recon_bytes = f.read()
        self.assertEqual(len(recon_bytes), written * PICTURE_BYTES)
        if not shutil.which("mkvmerge") or not shutil.which("mkvextract"):
            self.skipTest("mkvtoolnix is not installed")
        mkv, hevc = os.path.join(self.tmp, "cut.mkv"), os.path.join(self.tmp, "cut.hevc")
        run(["mkvmerge", "-q", "-o", mkv, mp4])
        run(["mkvextract", "-q", mkv, "tracks", f"0:{hevc}"])
        with open(hevc, "rb") as f:
            stream = f.read()
        self.assertEqual(sorted(sei_md5s(stream)), sorted(picture_md5s(recon_bytes, WIDTH, HEIGHT)))
        decoded = os.path.join(self.tmp, "decoded.yuv")
        run([DECODER, "-q", "-o", decoded, hevc])
        with open(decoded, "rb") as f:
            self.assertEqual(f.read(), recon_bytes)


if __name__ == "__main__":
    unittest.main()
