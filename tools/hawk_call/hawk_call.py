#!/usr/bin/env python3
"""Synthesises the alert sound, resources/hawk.wav: a short, clear, hawk-like scream.

Run by hand (python3 tools/hawk_call/hawk_call.py); the output is committed. A raptor's call is
a hoarse, descending whistle: a fast rise to about 3.2 kHz, a long slide down to about 2 kHz,
roughness from a quick amplitude flutter and a little breath noise, and a second harmonic.
"""

import math
import random
import struct
import sys
import wave
from pathlib import Path

RATE = 22050
DURATION = 1.45
PEAK = 0.82


def pitch(t: float) -> float:
    """The call's fundamental frequency at t seconds: a quick rise, then the long slide."""
    if t < 0.08:
        return 2600.0 + (3200.0 - 2600.0) * (t / 0.08)
    slide = (t - 0.08) / (DURATION - 0.08)
    return 3200.0 - 1150.0 * (slide ** 1.4)


def envelope(t: float) -> float:
    attack, release = 0.035, 0.55
    if t < attack:
        return t / attack
    if t > DURATION - release:
        rest = (DURATION - t) / release
        return max(rest, 0.0) ** 1.6
    return 1.0 - 0.12 * (t - attack) / (DURATION - attack - release)


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "resources" / "hawk.wav"
    rng = random.Random(7)
    frames = bytearray()
    phase = 0.0
    noise = 0.0
    count = int(RATE * DURATION)
    for n in range(count):
        t = n / RATE
        f = pitch(t)
        phase += 2.0 * math.pi * f / RATE
        # Hoarseness: a fast flutter of the amplitude and low-passed breath noise.
        flutter = 1.0 - 0.28 * (0.5 + 0.5 * math.sin(2.0 * math.pi * 92.0 * t))
        noise = 0.85 * noise + 0.15 * rng.uniform(-1.0, 1.0)
        tone = math.sin(phase) + 0.33 * math.sin(2.0 * phase + 0.4) + 0.12 * math.sin(3.0 * phase)
        sample = envelope(t) * (flutter * tone / 1.45 + 0.22 * noise)
        value = max(-1.0, min(1.0, sample * PEAK))
        frames += struct.pack("<h", int(value * 32767))
    with wave.open(str(out), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    print(f"wrote {out} ({len(frames)} bytes of samples)")


if __name__ == "__main__":
    main()
