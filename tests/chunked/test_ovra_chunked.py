"""ovra-chunked: the chunk plan, a local three-job run on the bundled clip whose joined stream must
decode to the joined reconstructions, picture for picture (also from every chunk start), remote
and mixed hosts with --transfer, and the paths and names a caller hands it."""
import glob
import importlib.machinery
import importlib.util
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from stream_hashes import picture_md5s, sei_md5s  # noqa: E402
SCRIPT = os.path.join(ROOT, "tools", "ovra-chunked")
CLIP = sorted(glob.glob(os.path.join(ROOT, "clips", "*.y4m")))[0]
OVRA = os.environ.get("OVRA", "ovra")


# Drops ssh's options, takes the host name, runs the command in $REMOTE_HOME.
FAKE_SSH = r"""#!/bin/bash
while [ $# -gt 0 ]; do
  case "$1" in
    -o|-l|-p|-S|-i|-F|-e) shift 2;;
    --) shift; break;;
    -*) shift;;
    *) break;;
  esac
done
shift
[ "${1-}" = "--" ] && shift
export HOME="$REMOTE_HOME"
cd "$HOME" && exec bash -c "$*"
"""


def decode(stream, tmp):
    decoded = os.path.join(tmp, "decoded.yuv")
    subprocess.run(["libde265-dec265", "-q", "-o", decoded, stream], check=True, capture_output=True)
    with open(decoded, "rb") as f:
        return f.read()


def write_fake_ssh(tmp):
    path = os.path.join(tmp, "ssh")
    with open(path, "w") as f:
        f.write(FAKE_SSH)
    os.chmod(path, 0o755)
    return path


def load_script():
    loader = importlib.machinery.SourceFileLoader("ovra_chunked", SCRIPT)
    spec = importlib.util.spec_from_loader("ovra_chunked", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


chunked = load_script()


def nal_types(stream):
    """NAL unit types of an Annex B stream, in order."""
    return [stream[m.end()] >> 1 & 0x3F for m in re.finditer(b"\x00\x00\x01", stream)]


def luma_psnr(source, recon, width, height):
    """Mean over pictures of the luma PSNR of recon (raw 4:2:0) against source (Y4M)."""
    luma, picture = width * height, width * height * 3 // 2
    with open(source, "rb") as f:
        f.readline()
        values = []
        for i in range(len(recon) // picture):
            f.readline()
            original = f.read(picture)[:luma]
            coded = recon[i * picture:i * picture + luma]
            sse = sum((a - b) ** 2 for a, b in zip(original, coded))
            values.append(99.99 if sse == 0 else 10 * math.log10(255 * 255 * luma / sse))
    return sum(values) / len(values)


class ChunkPlan(unittest.TestCase):
    def test_cases(self):
        cases = [  # total, keyint, chunk_frames, chunks, expected
            (30, 4, None, 3, [(0, 12), (12, 12), (24, 6)]),
            (30, 4, 8, None, [(0, 8), (8, 8), (16, 8), (24, 6)]),
            (30, 256, None, None, [(0, 30)]),
            (24, 4, None, 2, [(0, 12), (12, 12)]),
            (30, 4, None, 5, [(0, 8), (8, 8), (16, 8), (24, 4), (28, 2)]),  # 8 intervals into 5
            (40, 4, None, 3, [(0, 16), (16, 12), (28, 12)]),
            (5, 4, None, 2, [(0, 4), (4, 1)]),
        ]
        for total, keyint, frames, chunks, expected in cases:
            with self.subTest(total=total, keyint=keyint, frames=frames, chunks=chunks):
                self.assertEqual(chunked.plan_chunks(total, keyint, frames, chunks), expected)

    def test_chunks_n_makes_exactly_n_chunks_on_the_grid(self):
        for total, keyint in ((30, 4), (97, 8), (256, 16)):
            intervals = -(-total // keyint)
            for n in range(1, intervals + 1):
                with self.subTest(total=total, keyint=keyint, chunks=n):
                    plan = chunked.plan_chunks(total, keyint, None, n)
                    self.assertEqual(len(plan), n)
                    self.assertEqual(plan[0][0], 0)
                    for (first, frames), (following, _) in zip(plan, plan[1:] + [(total, 0)]):
                        self.assertEqual(first % keyint, 0)
                        self.assertGreater(frames, 0)
                        self.assertEqual(first + frames, following)

    def test_impossible_plans_are_refused(self):
        for total, keyint, frames, chunks in ((30, 4, 10, None),  # off the key-frame grid
                                              (5, 4, None, 9),    # more chunks than intervals
                                              (30, 4, None, 0)):
            with self.subTest(frames=frames, chunks=chunks), self.assertRaises(ValueError):
                chunked.plan_chunks(total, keyint, frames, chunks)

    def test_psnr_is_picture_weighted(self):
        pictures, kbps, psnr = chunked.aggregate([(12, (30.0, 40.0, 41.0)), (6, (36.0, 43.0, 44.0))], 9000, 30, 1)
        self.assertEqual(pictures, 18)
        self.assertAlmostEqual(kbps, 9000 * 8 / (18 / 30) / 1000)
        self.assertAlmostEqual(psnr[0], 32.0)
        self.assertAlmostEqual(psnr[1], 41.0)


def write_ten_bit_clip(source, path, pictures):
    """The first pictures of an 8-bit Y4M clip shifted up by 2 (low bits a fixed dither), as C420p10."""
    with open(source, "rb") as f:
        header = f.readline().split()
        width = int(next(t for t in header if t.startswith(b"W"))[1:])
        height = int(next(t for t in header if t.startswith(b"H"))[1:])
        size = width * height * 3 // 2
        out = b" ".join(t for t in header if not t.startswith(b"C")) + b" C420p10\n"
        for n in range(pictures):
            f.readline()
            samples = f.read(size)
            out += b"FRAME\n" + b"".join((((v << 2) | ((i + n) & 3))).to_bytes(2, "little")
                                          for i, v in enumerate(samples))
    with open(path, "wb") as f:
        f.write(out)


class LocalRun(unittest.TestCase):
    def test_ten_bit_chunks_decode_to_the_reconstructions(self):
        # A 10-bit source, and the 8-bit clip coded at 10 bits: --check compares 16-bit pictures.
        with tempfile.TemporaryDirectory() as tmp:
            ten = os.path.join(tmp, "ten.y4m")
            write_ten_bit_clip(CLIP, ten, 12)
            for source, extra in ((ten, []), (CLIP, ["--output-depth", "10"])):
                with self.subTest(source=os.path.basename(source)):
                    run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", "-j", "3",
                                          "--check", source, "-o", os.path.join(tmp, "out.hevc"), "--"] + extra,
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    pictures = 12 if source == ten else 30
                    self.assertIn(f"check: decoded {pictures} pictures, identical to the reconstructions", run.stdout)

    def test_three_chunks_on_three_jobs_decode_to_the_reconstructions(self):
        with tempfile.TemporaryDirectory() as tmp:
            out_dir = os.path.join(tmp, "out dir 'q'")  # a path a shell would split or mis-quote
            work = os.path.join(out_dir, "work")
            os.makedirs(out_dir)
            stream, recon = os.path.join(out_dir, "joined.hevc"), os.path.join(out_dir, "joined.yuv")
            clip = os.path.join(out_dir, "in clip $x.y4m")
            shutil.copyfile(CLIP, clip)
            run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", "-j", "3",
                                  "--workdir", work, "-r", recon, clip, "-o", stream, "--", "--hash", "2"],
                                 capture_output=True, text=True, check=True)

            chunks = sorted(glob.glob(os.path.join(work, "chunk_*.hevc")))
            self.assertEqual(len(chunks), 3)
            joined = b""
            for path in chunks:
                with open(path, "rb") as f:
                    data = f.read()
                types = nal_types(data)
                self.assertEqual(types[:3], [32, 33, 34], path)  # own VPS, SPS, PPS
                self.assertIn(next(t for t in types if t < 32), (19, 20), path)  # opens with an IDR
                joined += data
            with open(stream, "rb") as f:
                self.assertEqual(f.read(), joined)
            # Every chunk start is an entry point: cut there, the rest decodes to the rest.
            picture, start = 176 * 144 * 3 // 2, 0
            with open(recon, "rb") as f:
                recon_bytes = f.read()
            for path, first in zip(chunks, (0, 12, 24)):
                with self.subTest(cut=path):
                    tail = os.path.join(tmp, "tail.hevc")
                    with open(tail, "wb") as f:
                        f.write(joined[start:])
                    self.assertEqual(decode(tail, tmp), recon_bytes[first * picture:])
                start += os.path.getsize(path)

            decoded = os.path.join(tmp, "decoded.yuv")
            subprocess.run(["libde265-dec265", "-q", "-o", decoded, stream], check=True, capture_output=True)
            with open(decoded, "rb") as a, open(recon, "rb") as b:
                decoded_bytes, recon_bytes = a.read(), b.read()
            picture = 176 * 144 * 3 // 2
            self.assertEqual(len(decoded_bytes), 30 * picture)
            self.assertEqual(decoded_bytes, recon_bytes)

            summary = re.search(r"pictures: (\d+)\s+kb/s: ([\d.]+)\s+PSNR .*?Y:([\d.]+)", run.stdout)
            self.assertIsNotNone(summary, run.stdout)
            self.assertEqual(int(summary.group(1)), 30)
            self.assertAlmostEqual(float(summary.group(2)), len(joined) * 8 / 1000, delta=0.01)  # 30 pictures, 30 fps
            self.assertAlmostEqual(float(summary.group(3)), luma_psnr(CLIP, recon_bytes, 176, 144), delta=0.01)

    def test_transfer_to_two_hosts(self):
        """--transfer on two ssh logins, with a stand-in ssh that runs each host's commands here in a
        home of its own: the input goes out by rsync, the chunks come back, the remote side is
        cleaned up."""
        with tempfile.TemporaryDirectory() as tmp:
            remote_home = os.path.join(tmp, "remote home")
            os.makedirs(remote_home)
            fake_ssh = write_fake_ssh(tmp)
            work, stream, recon = (os.path.join(tmp, n) for n in ("work", "joined.hevc", "joined.yuv"))
            env = dict(os.environ, PARALLEL_SSH=fake_ssh, REMOTE_HOME=remote_home)
            env.pop("SHELL", None)  # as under cron or a bare CI job: the tool must not need it
            run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", "-S", "2/hostA",
                                  "-S", "2/hostB", "--transfer", "--workdir", work, "-r", recon, CLIP, "-o", stream],
                                 capture_output=True, text=True, env=env)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(work, "joblog")) as f:
                hosts = {line.split("\t")[1] for line in f.readlines()[1:]}
            self.assertEqual(hosts, {"hostA", "hostB"})
            decoded = os.path.join(tmp, "decoded.yuv")
            subprocess.run(["libde265-dec265", "-q", "-o", decoded, stream], check=True, capture_output=True)
            with open(decoded, "rb") as a, open(recon, "rb") as b:
                decoded_bytes = a.read()
                self.assertEqual(len(decoded_bytes), 30 * 176 * 144 * 3 // 2)
                self.assertEqual(decoded_bytes, b.read())
            left = [n for _, _, names in os.walk(remote_home) for n in names]
            self.assertEqual(left, [])

    def test_failing_chunk_fails_the_run_and_shows_its_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", "-j", "3",
                                  CLIP, "-o", os.path.join(tmp, "x.hevc"), "--", "--no-such-option"],
                                 capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(tmp, "x.hevc")))
            self.assertRegex(run.stderr, r"chunk 00\d \(pictures \d+-\d+\) failed with exit status 1:\n.*no-such-option")


class CallerPaths(unittest.TestCase):
    """What a caller hands the tool: relative paths from its own folder, file names that look like
    GNU parallel's replacement strings, one file in two roles."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovra-chunked-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_relative_paths_from_another_directory(self):
        caller = os.path.join(self.tmp, "caller")
        os.makedirs(caller)
        with open(os.path.join(caller, "hosts.txt"), "w") as f:
            f.write("3/:\n")
        shutil.copyfile(CLIP, os.path.join(caller, "in.y4m"))
        run = subprocess.run([SCRIPT, "--ovra", os.path.relpath(os.path.abspath(OVRA), caller), "--slf", "hosts.txt",
                              "--keyint", "4", "--chunks", "3", "--check", "in.y4m", "-o", "out.hevc", "--",
                              "--csv", "stats.csv"], cwd=caller, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("identical to the reconstructions", run.stdout)
        self.assertRegex(run.stdout, r"time: \d+\.\d\d s  fps: \d+\.\d\d")
        # the chunks' statistics log lands beside the caller, one line per chunk after the header
        with open(os.path.join(caller, "stats.csv")) as f:
            self.assertEqual(len(f.readlines()), 4)

    def test_local_host_beside_a_remote_one_with_transfer(self):
        remote_home = os.path.join(self.tmp, "remote home")
        os.makedirs(remote_home)
        hosts = os.path.join(self.tmp, "hosts.txt")
        with open(hosts, "w") as f:
            f.write("1/:\n1/hostA\n")
        stream, recon = os.path.join(self.tmp, "joined.hevc"), os.path.join(self.tmp, "joined.yuv")
        work = os.path.join(self.tmp, "work")
        env = dict(os.environ, PARALLEL_SSH=write_fake_ssh(self.tmp), REMOTE_HOME=remote_home)
        stats = os.path.join(self.tmp, "stats.csv")
        run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "6", "--slf", hosts, "--transfer",
                              "--workdir", work, "-r", recon, CLIP, "-o", stream, "--", "--csv", stats],
                             capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(work, "joblog")) as f:
            used = {line.split("\t")[1] for line in f.readlines()[1:]}
        self.assertEqual(used, {":", "hostA"})
        with open(stats) as f:
            self.assertEqual(len(f.readlines()), 7)  # the header and one line per chunk, from both hosts
        with open(recon, "rb") as f:
            recon_bytes = f.read()
        self.assertEqual(len(recon_bytes), 30 * 176 * 144 * 3 // 2)
        self.assertEqual(decode(stream, self.tmp), recon_bytes)

    def test_names_like_replacement_strings_encode_themselves(self):
        """An input v{#}.y4m beside decoys v1.y4m .. v3.y4m (grey pictures) that parallel's
        replacement would pick, in a folder o{1}."""
        folder = os.path.join(self.tmp, "o{1}")
        os.makedirs(folder)
        with open(CLIP, "rb") as f:
            header, body = f.readline(), f.read()
        for decoy in ("v1.y4m", "v2.y4m", "v3.y4m"):
            with open(os.path.join(folder, decoy), "wb") as f:
                f.write(header + re.sub(rb"(?s)(FRAME\n)(.{38016})", lambda m: m.group(1) + b"\x80" * 38016, body))
        clip = os.path.join(folder, "v{#}.y4m")
        shutil.copyfile(CLIP, clip)
        recon = os.path.join(folder, "r{2}.yuv")
        stream = os.path.join(folder, "out{3}.hevc")
        run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", "-j", "3", "--check", "-r",
                              recon, clip, "-o", stream, "--", "--hash", "1"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(recon, "rb") as f:
            recon_bytes = f.read()
        self.assertEqual(len(recon_bytes), 30 * 176 * 144 * 3 // 2)
        self.assertGreater(luma_psnr(CLIP, recon_bytes, 176, 144), 30)  # the clip, not a grey decoy
        self.assertEqual(decode(stream, self.tmp), recon_bytes)
        with open(stream, "rb") as f:
            self.assertEqual(sei_md5s(f.read()), picture_md5s(recon_bytes, 176, 144))  # P pictures: in order

    def test_a_name_no_table_column_can_carry_is_refused(self):
        clip = os.path.join(self.tmp, "in\tclip.y4m")
        shutil.copyfile(CLIP, clip)
        run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", clip, "-o", os.path.join(self.tmp, "x.hevc")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("a tab or line break cannot be handed to GNU parallel", run.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in\tclip.y4m"])  # no work directory left behind

    def test_one_file_in_two_roles_is_refused(self):
        clip = os.path.join(self.tmp, "in.y4m")
        shutil.copyfile(CLIP, clip)
        other = os.path.join(self.tmp, "other.bin")
        cases = [  # arguments after the input, and the roles the message names
            (["-o", clip], "input"),
            (["-o", os.path.join(self.tmp, "x.hevc"), "-r", clip], "-r"),
            (["-o", other, "-r", other], "-o"),
            (["-o", os.path.join(self.tmp, "x.hevc"), "--", "--csv", clip], "--csv"),
        ]
        for extra, role in cases:
            with self.subTest(extra=extra):
                run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", "--chunks", "3", clip, *extra],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn("are the same file", run.stderr)
                self.assertIn(role, run.stderr)
                with open(clip, "rb") as a, open(CLIP, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x.hevc")))

    def test_file_options_after_the_separator_are_refused(self):
        for extra in (["--recon", "r.yuv"], ["-o", "x.hevc"], ["--input=y.y4m"]):
            with self.subTest(extra=extra):
                run = subprocess.run([SCRIPT, "--ovra", OVRA, "--keyint", "4", CLIP, "-o",
                                      os.path.join(self.tmp, "x.hevc"), "--", *extra], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn("the tool's own options", run.stderr)


if __name__ == "__main__":
    unittest.main()
