"""Texts from the results as a matplotlib picture shows them: literally."""

# Longest text drawn; the page shows the whole of it.
MAX_CHARS = 48


def plain(text, most=MAX_CHARS):
    """The text on one line, cut with "..." past `most` characters, with "$"
    kept from starting mathematics."""
    text = "".join(c if c.isprintable() else " " for c in str(text))
    if len(text) > most:
        text = text[: most - 3] + "..."
    return text.replace("$", r"\$")
