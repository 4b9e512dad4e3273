"""Type hints of the native module; the ondel package wraps it (use that)."""
from typing import List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

# (time s, message, on_air, score, crc 0 none / 1 ok / 2 failed, snr dB or None)
TokenTuple = Tuple[float, bytes, bytes, float, int, Optional[float]]
# (modem, axis, value, drr, index, seed[, message, decoded, other_tokens, receiver options])
TrialTuple = tuple

class ModemOptions:
    modem: str
    token_bytes: int
    crc: int
    parity: bool
    brisktone: bool
    carrier: float
    chip_samples: int
    code_taps: int
    code: int
    tones: List[float]
    tones_per_symbol: int
    symbol_seconds: float
    receiver_options: str
    def __init__(self) -> None: ...
    def token_bytes_on_air(self) -> int: ...
    def message_bytes(self) -> int: ...
    def token_seconds(self) -> float: ...

def check_modem_options(options: ModemOptions) -> str: ...
def check_sample_rate(options: ModemOptions, rate: float) -> str: ...
def supported_rates(options: ModemOptions) -> List[int]: ...
def decode_block_frames(rate: int) -> int: ...
def receiver_option_words() -> str: ...

class AudioFile:
    rate: int
    channels: int
    frames: int
    truncation: str
    def __init__(self, path: str) -> None: ...
    def read(self, frames: int) -> npt.NDArray[np.float32]: ...
    def close(self) -> None: ...

class Decoder:
    seconds: float
    closed: bool
    finished: bool
    channels: int
    def __init__(self, options: ModemOptions, rate: int, channels: int) -> None: ...
    def process(self, samples: np.ndarray) -> List[TokenTuple]: ...
    def process_from(self, file: AudioFile, frames: int) -> Tuple[List[TokenTuple], int]: ...
    def finish(self) -> List[TokenTuple]: ...
    def close(self) -> None: ...

def write_audio(path: str, samples: np.ndarray, rate: int, subtype: str) -> None: ...
def encode(options: ModemOptions, message: Sequence[int], rate: int, silence: float,
           repeat: int, gap: float) -> npt.NDArray[np.float32]: ...

class NoiseColour:
    white: "NoiseColour"
    pink: "NoiseColour"
    brown: "NoiseColour"

class ChannelParams:
    seed: int
    pad_before: float
    pad_after: float
    speed: float
    clock_ppm: float
    output_rate: int
    rt60: float
    drr_db: float
    predelay: float
    output_channels: int
    second_delay: float
    second_gain_db: float
    interferer_db: float
    snr_db: float
    noise: NoiseColour
    gain_db: float
    full_scale: float
    clip: bool
    def __init__(self) -> None: ...

def check_channel_params(params: ChannelParams) -> str: ...
def channel(samples: np.ndarray, rate: int, params: ChannelParams,
            interferer: Optional[np.ndarray], interferer_rate: int) -> npt.NDArray[np.float32]: ...

class SweepSettings:
    modems: List[str]
    rate: int
    tokens_per_point: int
    seed: int
    silence: float
    base: ChannelParams
    echo_drr: List[float]
    jobs: int
    axes: List[Tuple[str, List[float]]]
    receivers: List[str]
    def __init__(self) -> None: ...
    def set_interferer(self, axis: str, samples: np.ndarray, rate: int) -> None: ...
    def use_synthetic_music(self, seconds: float) -> None: ...

def axis_names() -> List[Tuple[str, str]]: ...
def sweep_recordings(settings: SweepSettings) -> List[TrialTuple]: ...
def run_trial(settings: SweepSettings, trial: TrialTuple) -> List[TrialTuple]: ...
def run_sweep(settings: SweepSettings) -> List[TrialTuple]: ...
