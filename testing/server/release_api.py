"""What a Gitea server answers: the latest release, downloads (plain and validated) and the
publishing API (mixed into the HTTPS server's Handler).

Routes (HEX and REST as in https_server.py)
  /files/NAME                 200 the file FILES_DIR/NAME (404 "Not Found\\n" when missing).
  /storage/NAME               303 to https://127.0.0.1:OTHER_PORT/files/NAME (a download handed
                              to storage on another host, as a Gitea server can do).
  /api/v1/repos/O/R/releases/latest
                              200 with FILES_DIR/repos/O/R.json if present, else with
                              testing/fixtures/gitea/repos/O/R.json; in the file
                              {{BASE}} becomes https://HOST-HEADER and {{OTHER}} becomes
                              https://127.0.0.1:OTHER_PORT. Otherwise 404 with a Gitea body.
                              Repo acme/widget answers what a Gitea server sends.
  /api/v1/repos/O/R/releases?draft=false&limit=N
                              200 with the release list: O/R's published releases newest first
                              if it has any, else the JSON array of FILES_DIR/repos/O/R.list.json
                              (placeholders as above) in its own order. "draft=false" leaves out
                              elements with "draft": true; the page holds at most N elements
                              (default 30, at most 50, as Gitea's paging). No file: 404.
  /O/R/releases/download/TAG/NAME
                              the file FILES_DIR/NAME (Gitea's own download route); missing:
                              404 text/plain "Not Found\\n" as Gitea sends it.

Routes for validated downloads (conditional requests, ranges, cut and paced transfers)
  /attachment/NAME            the file FILES_DIR/NAME as Gitea serves an attachment itself:
                              ETag "<uuid>" (a uuid made from the content, so it changes with
                              it), Last-Modified (the file's mtime), Date, Accept-Ranges.
                              If-None-Match that lists the ETag (or "*"): 304; otherwise
                              If-Modified-Since not before Last-Modified: 304. "Range: bytes=N-"
                              or "bytes=N-M": 206 with Content-Range, unless If-Range names
                              another ETag or date (then 200 with the whole file); a start past
                              the end: 416. Missing: 404 as the download route.
  /serve-direct/NAME          303 to https://127.0.0.1:OTHER_PORT/blob/NAME, no validators (a
                              Gitea server with SERVE_DIRECT handing the download to storage).
  /blob/NAME                  the storage's answer: as /attachment/ but ETag "<md5 hex>".
  /weak/REST                  REST's validated answer with its ETag marked weak (W/"...").
  /no-etag/REST               REST's validated answer without ETag (Last-Modified only).
  /range-from/N/REST          REST's validated answer, a Range request answered from byte N
                              whatever start it asked for (Content-Range says N).
  /fixed-etag/TOKEN/REST      REST's validated answer with the ETag "TOKEN" whatever the
                              content (an asset published again in place, its ETag kept).
  /stale-304/REST             REST's validated answer, every conditional request answered 304
                              with the file's validators of now (a cache that lost track).
  /ignore-if-range/REST       REST's validated answer, a Range request answered 206 whatever
                              If-Range names.
  /cut/PERCENT/REST           REST's head (Content-Length of the whole body), PERCENT % of its
                              body, then the connection closed.
  /paced/KIB/REST             REST's answer, its body sent at KIB KiB per second.
  /arm/NAME/HEX              200 "armed": the next request of /attachment/NAME or /blob/NAME
                              is answered as if the HEX-decoded wrappers stood before it
                              ("cut/50", "range-from/7", ...), once; so a test can cut a
                              transfer of an unchanged URL.
  /download-log/NAME          200 text/plain: one line per request that reached one of the
                              routes above for the file NAME (also the 303 hop), in order:
                              "ROUTE STATUS BODY-BYTES-SENT" and the request's If-None-Match,
                              If-Modified-Since, Range and If-Range as " field=value".
                              Answers of NAME still being sent are waited for (up to 10 s).
  /body-bytes                 200 text/plain: the number of body bytes sent so far by all the
                              routes above together (for the benchmarks).

Publishing (POST, PATCH; how Gitea answers a release tool such as scripts/publish-release.sh)
  All three routes want "Authorization: token GITEA_TOKEN": without it 401 {"message":"token is
  required"}, with another token 401 as well. Error bodies are Gitea's {"message", "url"}.
  /api/v1/repos/O/R/releases  JSON {"tag_name", "name", "body", "target_commitish", "draft",
                              "prerelease"}: 201 with the release record (Gitea's fields, ids
                              count from 1 per server); 409 when O/R has a release of that tag;
                              422 without a tag_name or with a body that is no JSON object.
  /api/v1/repos/O/R/releases/ID/assets?name=NAME
                              multipart/form-data with the file in the field "attachment" (NAME
                              defaults to its file name): 201 with the attachment record; 404 for
                              an unknown release; 400 without the field.
  PATCH /api/v1/repos/O/R/releases/ID
                              JSON with any of "name", "body", "draft", "prerelease": those
                              fields changed (a draft published with "draft": false), 200 with
                              the release record; 404 for an unknown release, 422 for a body
                              that is no JSON object.
  Published releases live in memory while the server runs. From then on the latest route of O/R
  answers the newest published release that is neither a draft nor a prerelease, in place of
  any file, and /O/R/releases/download/TAG/NAME serves its uploaded assets (their
  browser_download_url).
"""

import email.utils
import hashlib
import json
import os
import secrets
import threading
import time
import urllib.parse
import uuid

from .answer import Answer, path_of, unhex

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "fixtures", "gitea")

with open(os.path.join(FIXTURES, "404_not_found.json"), "rb") as _f:
    GITEA_NOT_FOUND = _f.read()


class Publishing:
    """Releases made through the API, per "owner/repo", in the order they were made."""

    def __init__(self):
        self.token = secrets.token_hex(20)
        self.lock = threading.Lock()
        self.next_id = 1
        self.releases = {}  # "o/r" -> [release dict with "_assets": {name: bytes}]


API_PHRASES = {200: "OK", 201: "Created", 400: "Bad Request", 401: "Unauthorized",
               404: "Not Found", 409: "Conflict", 422: "Unprocessable Entity"}


def gitea_time():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class PublishRoutes:
    """The POST routes and what the GET routes serve of their releases (mixed into Handler)."""

    def do_POST(self):
        self.answer_publishing("POST")

    def do_PATCH(self):
        self.answer_publishing("PATCH")

    def answer_publishing(self, method):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length and length.isdigit() else b""
        try:
            answer = self.publish_route(method, self.request_path().split("/")[1:], body)
        except Exception as e:  # a malformed request the routes did not expect: say so
            answer = Answer(500, "Internal Server Error", body=("route error: %r\n" % e).encode())
        self.send(answer)

    def base_url(self):
        return "https://" + (self.headers.get("Host") or
                             "localhost:%d" % self.server.shared.https_port)

    def api_error(self, code, message):
        doc = {"message": message, "url": self.base_url() + "/api/swagger"}
        return Answer(code, API_PHRASES[code],
                      [("Content-Type", "application/json;charset=utf-8")],
                      json.dumps(doc, separators=(",", ":")).encode() + b"\n")

    def api_json(self, code, doc):
        return Answer(code, API_PHRASES[code],
                      [("Content-Type", "application/json;charset=utf-8"),
                       ("X-Content-Type-Options", "nosniff")],
                      json.dumps(doc, separators=(",", ":")).encode() + b"\n")

    def publish_route(self, method, parts, body):
        pub = self.server.shared.publishing
        if not (len(parts) >= 6 and parts[:3] == ["api", "v1", "repos"] and parts[5] == "releases"):
            return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                          GITEA_NOT_FOUND)
        auth = self.headers.get("Authorization") or ""
        if not auth:
            return self.api_error(401, "token is required")
        if auth != "token " + pub.token:
            return self.api_error(401, "invalid token")
        owner, repo = parts[3], parts[4]
        if method == "POST" and len(parts) == 6:
            return self.create_release(pub, owner, repo, body)
        if method == "POST" and len(parts) == 8 and parts[7] == "assets" and parts[6].isdigit():
            return self.upload_asset(pub, owner, repo, int(parts[6]), body)
        if method == "PATCH" and len(parts) == 7 and parts[6].isdigit():
            return self.edit_release(pub, owner, repo, int(parts[6]), body)
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)

    def create_release(self, pub, owner, repo, body):
        try:
            req = json.loads(body)
        except ValueError as e:
            return self.api_error(422, "invalid JSON: %s" % e)
        if not isinstance(req, dict) or not req.get("tag_name"):
            return self.api_error(422, "[TagName]: Required")
        tag = req["tag_name"]
        key = owner + "/" + repo
        with pub.lock:
            if any(r["tag_name"] == tag for r in pub.releases.get(key, [])):
                return self.api_error(409, "release tag already exist [tag_name: %s]" % tag)
            release = {"id": pub.next_id, "tag_name": tag,
                       "target_commitish": req.get("target_commitish") or "main",
                       "name": req.get("name") or "", "body": req.get("body") or "",
                       "draft": bool(req.get("draft")),
                       "prerelease": bool(req.get("prerelease")),
                       "created_at": gitea_time(), "_assets": {}, "_asset_meta": []}
            pub.next_id += 1
            pub.releases.setdefault(key, []).append(release)
            doc = self.release_record(owner, repo, release)
        return self.api_json(201, doc)

    def edit_release(self, pub, owner, repo, release_id, body):
        try:
            req = json.loads(body)
        except ValueError as e:
            return self.api_error(422, "invalid JSON: %s" % e)
        if not isinstance(req, dict):
            return self.api_error(422, "invalid JSON: not an object")
        with pub.lock:
            release = next((r for r in pub.releases.get(owner + "/" + repo, [])
                            if r["id"] == release_id), None)
            if release is None:
                return self.api_error(404, "release not found")
            for field in ("name", "body"):
                if field in req:
                    release[field] = req[field] or ""
            for field in ("draft", "prerelease"):
                if field in req:
                    release[field] = bool(req[field])
            doc = self.release_record(owner, repo, release)
        return self.api_json(200, doc)

    def upload_asset(self, pub, owner, repo, release_id, body):
        fields = multipart_fields(self.headers.get("Content-Type") or "", body)
        with pub.lock:
            release = next((r for r in pub.releases.get(owner + "/" + repo, [])
                            if r["id"] == release_id), None)
            if release is None:
                return self.api_error(404, "release not found")
            if "attachment" not in fields:
                return self.api_error(400, "GetFile: http: no such file")
            filename, data = fields["attachment"]
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            name = (query.get("name") or [filename])[0]
            meta = {"id": pub.next_id, "name": name, "size": len(data), "download_count": 0,
                    "created_at": gitea_time(), "uuid": str(uuid.uuid4())}
            pub.next_id += 1
            release["_assets"][name] = data
            release["_asset_meta"].append(meta)
            doc = self.asset_record(owner, repo, release, meta)
        return self.api_json(201, doc)

    def asset_record(self, owner, repo, release, meta):
        record = dict(meta)
        record["browser_download_url"] = "%s/%s/%s/releases/download/%s/%s" % (
            self.base_url(), owner, repo, urllib.parse.quote(release["tag_name"], safe=""),
            urllib.parse.quote(meta["name"], safe=""))
        return record

    def release_record(self, owner, repo, release):
        base = self.base_url()
        api = "%s/api/v1/repos/%s/%s/releases/%d" % (base, owner, repo, release["id"])
        tag = urllib.parse.quote(release["tag_name"], safe="")
        return {"id": release["id"], "tag_name": release["tag_name"],
                "target_commitish": release["target_commitish"], "name": release["name"],
                "body": release["body"], "url": api,
                "html_url": "%s/%s/%s/releases/tag/%s" % (base, owner, repo, tag),
                "tarball_url": "%s/%s/%s/archive/%s.tar.gz" % (base, owner, repo, tag),
                "zipball_url": "%s/%s/%s/archive/%s.zip" % (base, owner, repo, tag),
                "upload_url": api + "/assets", "draft": release["draft"],
                "prerelease": release["prerelease"], "created_at": release["created_at"],
                "published_at": release["created_at"],
                "author": {"id": 1, "login": "publisher", "username": "publisher"},
                "assets": [self.asset_record(owner, repo, release, m)
                           for m in sorted(release["_asset_meta"], key=lambda m: m["name"])]}

    def published_latest(self, owner, repo):
        pub = self.server.shared.publishing
        with pub.lock:
            candidates = [r for r in pub.releases.get(owner + "/" + repo, [])
                          if not r["draft"] and not r["prerelease"]]
            if not candidates:
                return None
            return self.api_json(200, self.release_record(owner, repo, candidates[-1]))

    def published_asset(self, owner, repo, tag, name):
        pub = self.server.shared.publishing
        tag, name = urllib.parse.unquote(tag), urllib.parse.unquote(name)
        with pub.lock:
            for release in pub.releases.get(owner + "/" + repo, []):
                if release["tag_name"] == tag and name in release["_assets"]:
                    data = release["_assets"][name]
                    break
            else:
                return None
        return Answer(200, "OK", [("Content-Type", "application/octet-stream"),
                                  ("Content-Disposition", 'inline; filename="%s"' % name),
                                  ("X-Content-Type-Options", "nosniff")], data)


def multipart_fields(content_type, body):
    """name -> (file name, bytes) of a multipart/form-data body."""
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    fields = {}
    if not boundary:
        return fields
    for part in (b"\r\n" + body).split(b"\r\n--" + boundary.encode())[1:]:
        if part.startswith(b"--"):
            break
        head, _, data = part.partition(b"\r\n\r\n")
        disposition = ""
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                disposition = line.split(":", 1)[1]
        params = {}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            params[key.lower()] = value.strip('"')
        if "name" in params:
            fields[params["name"]] = (params.get("filename", ""), data)
    return fields


class ReleaseRoutes:
    """The release and download routes (mixed into Handler)."""

    def release_route(self, head, parts):
        """The answer of a release or plain download route, or None for any other path."""
        s = self.server.shared
        if head == "files" and len(parts) == 2:
            return self.file_answer(parts[1])
        if head == "storage" and len(parts) == 2:
            return self.redirect(303, "https://127.0.0.1:%d/files/%s" % (s.other_port, parts[1]))
        if (len(parts) == 7 and parts[:3] == ["api", "v1", "repos"] and
                parts[5:] == ["releases", "latest"]):
            return self.release_answer(parts[3], parts[4])
        if len(parts) == 6 and parts[2:4] == ["releases", "download"]:
            return (self.published_asset(parts[0], parts[1], parts[4], parts[5]) or
                    self.file_answer(parts[5]))
        if len(parts) == 6 and parts[:3] == ["api", "v1", "repos"] and parts[5] == "releases":
            return self.release_list_answer(parts[3], parts[4])
        return None

    def file_answer(self, name):
        file = os.path.join(self.server.shared.files_dir, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(file):
            with open(os.path.join(FIXTURES, "download_404.txt"), "rb") as f:
                return Answer(404, "Not Found", [("Content-Type", "text/plain; charset=utf-8"),
                                                 ("X-Content-Type-Options", "nosniff")], f.read())
        with open(file, "rb") as f:
            data = f.read()
        return Answer(200, "OK", [("Content-Type", "application/octet-stream"),
                                  ("Content-Disposition", 'inline; filename="%s"' % name),
                                  ("X-Content-Type-Options", "nosniff")], data)

    # --- validated downloads ---------------------------------------------------------------------

    def validated_route(self, head, parts, rest, target):
        """The answer of a validated-download route, or None for any other path."""
        s = self.server.shared
        if head in ("attachment", "blob") and len(parts) == 2:
            with s.lock:
                armed = s.armed.pop(parts[1], None)
            if armed:
                return self.route("/" + armed.strip("/") + path_of(head, parts[1]), target)
            return self.validated_file(head, parts[1])
        if head == "arm" and len(parts) == 3:
            with s.lock:
                s.armed[parts[1]] = unhex(parts[2]).decode("latin-1")
            return Answer(200, "OK", [("Content-Type", "text/plain")], b"armed\n")
        if head == "serve-direct" and len(parts) == 2:
            answer = self.redirect(303, "https://127.0.0.1:%d/blob/%s" % (s.other_port, parts[1]))
            answer.log_key = (head, parts[1])
            return answer
        if head in ("weak", "no-etag", "stale-304", "ignore-if-range"):
            self.variant[head.replace("-", "_")] = True
            return self.route(rest, target)
        if head == "fixed-etag":
            self.variant["fixed_etag"] = parts[1]
            return self.route("/" + "/".join(parts[2:]), target)
        if head == "range-from":
            self.variant["range_from"] = int(parts[1])
            return self.route("/" + "/".join(parts[2:]), target)
        if head == "cut":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.cut_percent = float(parts[1])
            return inner
        if head == "paced":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.pace = int(parts[1]) * 1024
            return inner
        if head == "download-log" and len(parts) == 2:
            with s.lock:
                # A client may drop an answer after its head (a refused 206) while the server
                # still sends it; the line of that request comes once the sending has ended.
                s.answer_done.wait_for(lambda: s.sending[parts[1]] == 0, timeout=10)
                text = "".join(line + "\n" for key, line in s.download_log if key == parts[1])
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        if head == "body-bytes":
            with s.lock:
                text = "%d\n" % s.body_bytes
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        return None

    def validated_file(self, route, name):
        s = self.server.shared
        answer = self.file_answer(name)
        answer.log_key = (route, name)
        if answer.code != 200:
            return answer
        data = answer.body
        st = os.stat(os.path.join(s.files_dir, name))
        mtime = int(st.st_mtime)
        # Hashing a large file for every request would cost the benchmarks more than the answer.
        key = (route, name, st.st_mtime_ns, st.st_size)
        with s.lock:
            etag = s.etags.get(key)
        if etag is None:
            if route == "attachment":
                u = hashlib.sha1(data).hexdigest()
                etag = '"%s-%s-%s-%s-%s"' % (u[:8], u[8:12], u[12:16], u[16:20], u[20:32])
            else:
                etag = '"%s"' % hashlib.md5(data).hexdigest()
            with s.lock:
                s.etags[key] = etag
        v = self.variant
        if v["fixed_etag"] is not None:
            etag = '"%s"' % v["fixed_etag"]
        if v["weak"]:
            etag = "W/" + etag
        if v["no_etag"]:
            etag = None
        last_modified = email.utils.formatdate(mtime, usegmt=True)
        validators = [("Date", email.utils.formatdate(time.time(), usegmt=True)),
                      ("Last-Modified", last_modified), ("Accept-Ranges", "bytes")]
        if etag:
            validators.insert(0, ("ETag", etag))
        answer.headers += validators

        def opaque(tag):
            return tag[2:] if tag.startswith("W/") else tag

        def date(text):
            try:
                return int(email.utils.parsedate_to_datetime(text).timestamp())
            except (TypeError, ValueError, IndexError):
                return None

        # The order of Go's http.ServeContent: If-None-Match (weak comparison) wins over
        # If-Modified-Since; If-Range needs a strong match or the exact date.
        inm = self.headers.get("If-None-Match")
        ims = self.headers.get("If-Modified-Since")
        not_modified = False
        if inm is not None:
            listed = [t.strip() for t in inm.split(",")]
            not_modified = etag is not None and ("*" in listed or
                                                 opaque(etag) in map(opaque, listed))
        elif ims is not None:
            since = date(ims)
            not_modified = since is not None and mtime <= since
        if v["stale_304"] and (inm is not None or ims is not None):
            not_modified = True
        if not_modified:
            return Answer(304, "Not Modified", validators)._logged(answer.log_key)
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if rng and if_range:
            if if_range.startswith('"') or if_range.startswith("W/"):
                use_range = (etag is not None and not etag.startswith("W/") and
                             not if_range.startswith("W/") and if_range == etag)
            else:
                use_range = date(if_range) == mtime
            if not use_range and not v["ignore_if_range"]:
                rng = None
        if rng and rng.startswith("bytes=") and "," not in rng:
            first, _, last = rng[len("bytes="):].partition("-")
            try:
                start = int(first)
                end = int(last) if last else len(data) - 1
            except ValueError:
                return answer
            if v["range_from"] is not None:
                start = v["range_from"]
            if start >= len(data) or end < start:
                out = Answer(416, "Range Not Satisfiable",
                             validators + [("Content-Range", "bytes */%d" % len(data))])
                return out._logged(answer.log_key)
            end = min(end, len(data) - 1)
            out = Answer(206, "Partial Content", answer.headers +
                         [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))],
                         data[start:end + 1])
            return out._logged(answer.log_key)
        return answer

    def release_list_answer(self, owner, repo):
        s = self.server.shared
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        # Gitea's paging: DEFAULT_PAGING_NUM 30, MAX_RESPONSE_ITEMS 50.
        limit = min(int((query.get("limit") or ["30"])[0]), 50)
        pub = s.publishing
        with pub.lock:
            published = list(reversed(pub.releases.get(owner + "/" + repo, [])))
            releases = [self.release_record(owner, repo, r) for r in published]
        if not releases:
            file = os.path.join(s.files_dir, "repos", owner, repo + ".list.json")
            if not os.path.isfile(file):
                return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                              GITEA_NOT_FOUND)
            with open(file, "rb") as f:
                data = f.read()
            base = "https://" + (self.headers.get("Host") or "localhost:%d" % s.https_port)
            data = data.replace(b"{{BASE}}", base.encode())
            data = data.replace(b"{{OTHER}}", ("https://127.0.0.1:%d" % s.other_port).encode())
            releases = json.loads(data)
        if (query.get("draft") or [""])[0] == "false":
            releases = [r for r in releases if not r.get("draft")]
        return self.api_json(200, releases[:limit])

    def release_answer(self, owner, repo):
        s = self.server.shared
        published = self.published_latest(owner, repo)
        if published:
            return published
        for root in (os.path.join(s.files_dir, "repos"), os.path.join(FIXTURES, "repos")):
            file = os.path.join(root, owner, repo + ".json")
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    data = f.read()
                base = "https://" + (self.headers.get("Host") or "localhost:%d" % s.https_port)
                data = data.replace(b"{{BASE}}", base.encode())
                data = data.replace(b"{{OTHER}}", ("https://127.0.0.1:%d" % s.other_port).encode())
                return Answer(200, "OK", [("Content-Type", "application/json;charset=utf-8"),
                                          ("X-Content-Type-Options", "nosniff")], data)
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)
