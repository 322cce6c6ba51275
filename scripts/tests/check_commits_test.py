#!/usr/bin/env python3
"""scripts/check-commits on scratch repositories: which messages after the
cut-off it refuses, that the history before the cut-off is exempt, and that
a clone without the cut-off is skipped rather than failed."""
import os
import pathlib
import subprocess
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "check-commits"
GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid",
           "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid",
           "GIT_CONFIG_NOSYSTEM": "1", "HOME": "/nonexistent"}


def clean_env(**extra):
    """The environment without an outer repository's settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_ENV, **extra)
    return env


class Repo:
    def __init__(self, path):
        self.path = path
        path.mkdir()
        self.git("init", "-q", "-b", "main")

    def git(self, *args):
        return subprocess.run(["git", "-C", str(self.path), *args], check=True, env=clean_env(),
                              capture_output=True, text=True).stdout.strip()

    def commit(self, message):
        self.git("commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", message)
        return self.git("rev-parse", "HEAD")


def check(repo, cutoff, *args):
    return subprocess.run([str(SCRIPT), "-C", str(repo.path), *args],
                          env=clean_env(OSKAVEL_COMMITS_CUTOFF=cutoff),
                          capture_output=True, text=True)


class CheckCommits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = Repo(pathlib.Path(self.tmp.name) / "repo")
        # Before the cut-off: a one-line subject far too long, exempt.
        self.repo.commit("x" * 300)
        self.cutoff = self.repo.commit("the cut-off " + "y" * 100)

    def tearDown(self):
        self.tmp.cleanup()

    def test_messages_after_the_cutoff(self):
        cases = [
            # (message, accepted)
            ("a subject\n\nthe body, which may be as long as it likes " + "z" * 200, True),
            ("s" * 72, True),
            ("s" * 73, False),
            # Characters count, not bytes: 72 of them in 144 bytes.
            ("é" * 72 + "\n\nbody", True),
            ("é" * 73, False),
            ("a subject\nthat runs on into a second line\n\nbody", False),
            ("a subject\n\n", True),
        ]
        for message, accepted in cases:
            with self.subTest(message=message[:40]):
                self.repo.git("reset", "-q", "--hard", self.cutoff)
                commit = self.repo.commit(message)
                r = check(self.repo, self.cutoff)
                self.assertEqual(r.returncode == 0, accepted, r.stdout + r.stderr)
                if not accepted:
                    self.assertIn(commit[:12], r.stdout)

    def test_a_bad_commit_deep_in_the_range_is_found(self):
        self.repo.commit("fine")
        bad = self.repo.commit("q" * 80)
        self.repo.commit("fine again")
        r = check(self.repo, self.cutoff)
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"{bad[:12]}: the subject has 80 characters", r.stdout)

    def test_the_cutoff_alone_passes(self):
        r = check(self.repo, self.cutoff)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("0 commit(s)", r.stdout)

    def test_a_clone_without_the_cutoff_is_skipped(self):
        self.repo.commit("w" * 90)  # would fail if checked
        r = check(self.repo, "0" * 40)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("skipped", r.stdout)
        # A shallow clone of the last commit lacks the cut-off the same way.
        clone = pathlib.Path(self.tmp.name) / "shallow"
        subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{self.repo.path}",
                        str(clone)], check=True, env=clean_env())
        r = subprocess.run([str(SCRIPT), "-C", str(clone)], capture_output=True, text=True,
                           env=clean_env(OSKAVEL_COMMITS_CUTOFF=self.cutoff))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("skipped", r.stdout)


if __name__ == "__main__":
    unittest.main()
