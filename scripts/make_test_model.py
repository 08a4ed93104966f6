#!/usr/bin/python3
"""Writes a tiny llama-architecture GGUF model that answers every chat with one fixed text.

The tests of the AI stage talk to a real local model server, and trained weights cannot be fetched on
a build machine, so the weights are set by hand. The model has one layer whose attention and
feed-forward weights are all zero: each layer adds nothing to the residual stream, and the logits
depend on the current token alone. The reply is spelled with tokens that are all distinct, so each of
them can name its successor:

  * every token outside the reply points to the reply's first token, so whatever the chat template
    puts last in the prompt, the answer starts the same way;
  * reply token i points to reply token i + 1;
  * the last reply token points to the end-of-text token, which ends the generation.

Token embeddings are one-hot: reply token i uses dimension i, every other token the dimension just after
the reply's. After the final RMS norm that one-hot vector is scaled to sqrt(width), and the output matrix
turns it into one large logit for the successor and zero for the rest of the vocabulary.

The vocabulary, with its merges and special tokens, is copied from a vocabulary-only GGUF with a
byte-level BPE (the GPT-2 test vocabulary of the llama.cpp tree: small, and rich in JSON punctuation).

Usage: make_test_model.py --gguf-py DIR --vocab VOCAB.gguf --out MODEL.gguf [--reply TEXT]
"""

import argparse
import sys

# The answer of the test model: a small knowledge-base reply the AI stage can use. Its evidence occurs in
# the pages that the tests serve.
# The blank after the second colon and the full stops let every quotation mark come from a different token.
DEFAULT_REPLY = (
    '{"summary":"Vornquist test model summary.","features":[{"statement": "Widgets are blue.",'
    '"evidence":"blue widgets."}]}'
)

WIDTH = 64
HEADS = 4
FEED_FORWARD = 64
CONTEXT = 32768
LOGIT = 12.0


def byte_level_alphabet():
    """The byte-to-character table of byte-level BPE vocabularies (GPT-2 and its descendants)."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
    printable += list(range(ord("®"), ord("ÿ") + 1))
    characters = printable[:]
    extra = 0
    for byte in range(256):
        if byte not in printable:
            printable.append(byte)
            characters.append(256 + extra)
            extra += 1
    return {byte: chr(character) for byte, character in zip(printable, characters)}


def distinct_tokens(text, pieces):
    """Spells `text` with tokens of `pieces` (piece -> id), no token used twice, longer pieces first.

    A depth-first search. A dead end is remembered by its position together with the used tokens that
    could still match from there on, the only part of the past that matters for the rest of the text.
    """
    longest = max(len(piece) for piece in pieces)
    options = {}
    last_match = {}
    for start in range(len(text)):
        options[start] = []
        for length in range(min(longest, len(text) - start), 0, -1):
            token = pieces.get(text[start : start + length])
            if token is not None:
                options[start].append((length, token))
                last_match[token] = start
    dead_ends = set()
    sys.setrecursionlimit(10000)

    def search(position, used):
        if position == len(text):
            return []
        state = (position, frozenset(token for token in used if last_match[token] >= position))
        if state in dead_ends:
            return None
        for length, token in options[position]:
            if token in used:
                continue
            rest = search(position + length, used | {token})
            if rest is not None:
                return [token] + rest
        dead_ends.add(state)
        return None

    chosen = search(0, frozenset())
    if chosen is None:
        raise SystemExit("the reply cannot be spelled with distinct tokens of this vocabulary")
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gguf-py", required=True, help="the gguf-py folder of the llama.cpp source tree")
    parser.add_argument("--vocab", required=True, help="a vocabulary-only GGUF with a byte-level BPE")
    parser.add_argument("--out", required=True, help="where to write the model")
    parser.add_argument("--reply", default=DEFAULT_REPLY, help="the fixed answer")
    arguments = parser.parse_args()

    sys.path.insert(0, arguments.gguf_py)
    import numpy as np
    import gguf

    reader = gguf.GGUFReader(arguments.vocab)
    fields = reader.fields
    if fields["tokenizer.ggml.model"].contents() != "gpt2":
        raise SystemExit("the vocabulary must be a byte-level BPE (tokenizer.ggml.model = gpt2)")
    tokens = fields["tokenizer.ggml.tokens"].contents()
    token_types = fields["tokenizer.ggml.token_type"].contents()
    vocabulary = len(tokens)
    end_of_text = int(fields["tokenizer.ggml.eos_token_id"].contents())

    normal = int(gguf.TokenType.NORMAL)
    pieces = {piece: index for index, piece in enumerate(tokens) if token_types[index] == normal}
    alphabet = byte_level_alphabet()
    encoded = "".join(alphabet[byte] for byte in arguments.reply.encode("utf-8"))
    reply = distinct_tokens(encoded, pieces)
    if len(reply) + 1 > WIDTH:
        raise SystemExit(f"the reply needs {len(reply)} tokens; the model is only {WIDTH} wide")

    other = len(reply)
    embedding = np.zeros((vocabulary, WIDTH), dtype=np.float32)
    embedding[:, other] = 1.0
    output = np.zeros((vocabulary, WIDTH), dtype=np.float32)
    for position, token in enumerate(reply):
        embedding[token, other] = 0.0
        embedding[token, position] = 1.0
    output[reply[0], other] = LOGIT
    for position in range(len(reply) - 1):
        output[reply[position + 1], position] = LOGIT
    output[end_of_text, len(reply) - 1] = LOGIT

    writer = gguf.GGUFWriter(arguments.out, "llama")
    writer.add_name("Vornquist fixed-reply test model")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(WIDTH)
    writer.add_block_count(1)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(WIDTH // HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_vocab_size(vocabulary)
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    # The tokenizer travels unchanged, special tokens and merges included.
    for name, field in fields.items():
        if not name.startswith("tokenizer."):
            continue
        value_type = field.types[0]
        if value_type == gguf.GGUFValueType.ARRAY:
            writer.add_key_value(name, field.contents(), value_type, sub_type=field.types[-1])
        else:
            writer.add_key_value(name, field.contents(), value_type)

    zero = lambda *shape: np.zeros(shape, dtype=np.float32)  # noqa: E731
    ones = lambda *shape: np.ones(shape, dtype=np.float32)  # noqa: E731
    writer.add_tensor("token_embd.weight", embedding.astype(np.float16))
    writer.add_tensor("output_norm.weight", ones(WIDTH))
    writer.add_tensor("output.weight", output.astype(np.float16))
    writer.add_tensor("blk.0.attn_norm.weight", ones(WIDTH))
    for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
        writer.add_tensor(f"blk.0.{name}.weight", zero(WIDTH, WIDTH))
    writer.add_tensor("blk.0.ffn_norm.weight", ones(WIDTH))
    writer.add_tensor("blk.0.ffn_gate.weight", zero(FEED_FORWARD, WIDTH))
    writer.add_tensor("blk.0.ffn_up.weight", zero(FEED_FORWARD, WIDTH))
    writer.add_tensor("blk.0.ffn_down.weight", zero(WIDTH, FEED_FORWARD))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    print(f"{arguments.out}: {len(reply)} reply tokens, vocabulary of {vocabulary}")


if __name__ == "__main__":
    main()
