"""Reads and writes the ggml Whisper model layout (header, mel filters, vocabulary, tensor table),
so that tests can take a generated model apart and put together files that are broken in one
chosen way."""
import struct

HEADER_FIELDS = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
                 "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
MAGIC = 0x67676D6C


class Tensor:
    def __init__(self, name, ne, ttype, data, n_dims=None):
        self.name = name  # bytes
        self.ne = list(ne)
        self.ttype = ttype
        self.data = data
        self.n_dims = len(self.ne) if n_dims is None else n_dims

    def to_bytes(self, name_len=None):
        out = struct.pack("<iii", self.n_dims, len(self.name) if name_len is None else name_len, self.ttype)
        out += b"".join(struct.pack("<i", e) for e in self.ne)
        return out + self.name + self.data


class Model:
    def __init__(self, header, n_mel, n_fft, filters, vocab, tensors, trailing=b""):
        self.header = dict(header)
        self.n_mel = n_mel
        self.n_fft = n_fft
        self.filters = filters  # raw float32 bytes
        self.vocab = list(vocab)  # token bytes
        self.vocab_count = None  # written count when it should differ from len(vocab)
        self.tensors = list(tensors)
        self.trailing = trailing

    @classmethod
    def parse(cls, data):
        pos = 0

        def take(fmt):
            nonlocal pos
            values = struct.unpack_from(fmt, data, pos)
            pos += struct.calcsize(fmt)
            return values

        (magic,) = take("<I")
        assert magic == MAGIC, "not a ggml file"
        header = dict(zip(HEADER_FIELDS, take("<" + "i" * len(HEADER_FIELDS))))
        n_mel, n_fft = take("<ii")
        filters = data[pos:pos + 4 * n_mel * n_fft]
        pos += len(filters)
        (n_vocab,) = take("<i")
        vocab = []
        for _ in range(n_vocab):
            (n,) = take("<I")
            vocab.append(data[pos:pos + n])
            pos += n
        tensors = []
        while len(data) - pos >= 12:
            n_dims, name_len, ttype = take("<iii")
            ne = list(take("<" + "i" * n_dims))
            name = data[pos:pos + name_len]
            pos += name_len
            count = 1
            for e in ne:
                count *= e
            size = count * (4 if ttype == 0 else 2)
            tensors.append(Tensor(name, ne, ttype, data[pos:pos + size]))
            pos += size
        return cls(header, n_mel, n_fft, filters, vocab, tensors, data[pos:])

    def header_bytes(self):
        return struct.pack("<I", MAGIC) + b"".join(struct.pack("<i", self.header[f]) for f in HEADER_FIELDS)

    def before_tensors(self):
        out = self.header_bytes()
        out += struct.pack("<ii", self.n_mel, self.n_fft) + self.filters
        out += struct.pack("<i", len(self.vocab) if self.vocab_count is None else self.vocab_count)
        for t in self.vocab:
            out += struct.pack("<I", len(t)) + t
        return out

    def to_bytes(self):
        return self.before_tensors() + b"".join(t.to_bytes() for t in self.tensors) + self.trailing

    def tensor(self, name):
        for t in self.tensors:
            if t.name == name.encode():
                return t
        raise KeyError(name)
