"""The answer record every route returns, and the small codecs of the route paths."""

import binascii


class Answer:
    def __init__(self, code, phrase, headers=None, body=b"", chunk_delay=0.0, head_delay=0.0,
                 broken=False, no_length=False, chunked=False):
        self.code = code
        self.phrase = phrase  # None: status line without a phrase
        self.headers = headers or []
        self.body = body
        self.chunk_delay = chunk_delay
        self.head_delay = head_delay
        self.broken = broken
        self.no_length = no_length
        self.cut_percent = None  # send only this share of the body, then close
        self.pace = 0            # bytes per second; 0: as fast as possible
        self.log_key = None      # (route, NAME): the request goes into /download-log/NAME
        self.chunked = chunked

    def _logged(self, key):
        self.log_key = key
        return self


PHRASES = {200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           206: "Partial Content", 304: "Not Modified", 404: "Not Found",
           416: "Range Not Satisfiable", 500: "Internal Server Error"}


def known_bytes(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def path_of(head, name):
    return "/%s/%s" % (head, name)


def unhex(segment):
    return b"" if segment == "-" else binascii.unhexlify(segment)
