"""A pyftpdlib server with the misbehaviours the mirror tests need.

Serves --root read-only to the user "tester" (password "secret") and to anonymous, on 127.0.0.1
and a free port, which it prints as "PORT <n>" once it listens. Switches:

  --no-mlsd          offer neither MLSD nor MLST, so clients list with LIST
  --bare-mlsd        MLSD gives only the type fact: no size, no time
  --no-mdtm          offer no MDTM
  --fail-retr NAME   answer RETR of files called NAME with 550, keeping the connection
  --drop-retr NAME   drop the control connection when RETR of a file called NAME arrives
  --fail-cwd NAME    refuse to change into folders called NAME, so they cannot be listed
  --throttle BPS     send file data at no more than BPS bytes per second
  --unsafe-dir DIR   the listing (MLSD or LIST) of the folder DIR (a path below the root, such as
                     "/evil") also names entries that reach outside the folder: "../escape.txt",
                     "a/../../nested.txt", the absolute name given by --absolute-name, and names
                     holding a backslash, a NUL or a carriage return. RETR of a file that does not
                     exist answers with the bytes "pwned", so a client that asked for one of those
                     names would really write it.

MLSD marks symbolic links as links (type=OS.unix=slink) instead of following them.
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--no-mdtm", action="store_true")
    parser.add_argument("--bare-mlsd", action="store_true")
    parser.add_argument("--fail-retr", default="")
    parser.add_argument("--drop-retr", default="")
    parser.add_argument("--fail-cwd", default="")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--unsafe-dir", default="")
    parser.add_argument("--absolute-name", default="/nowhere/absolute.txt")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", root, perm="elr")
    authorizer.add_anonymous(root, perm="elr")

    proto = dict(FTPHandler.proto_cmds)
    if args.no_mlsd:
        proto.pop("MLSD", None)
        proto.pop("MLST", None)
    if args.no_mdtm:
        proto.pop("MDTM", None)

    unsafe_names = [
        "../escape.txt",
        "a/../../nested.txt",
        args.absolute_name,
        "back\\slash.txt",
        "nul\x00byte.txt",
        "carriage\rreturn.txt",
    ]

    class Handler(FTPHandler):
        proto_cmds = proto

        def ftp_CWD(self, path):
            if args.fail_cwd and os.path.basename(path.rstrip("/")) == args.fail_cwd:
                self.respond("550 Refused for the test.")
                return None
            return FTPHandler.ftp_CWD(self, path)

        def ftp_RETR(self, file):
            name = os.path.basename(file)
            if args.drop_retr and name == args.drop_retr:
                self.close()
                return None
            if args.fail_retr and name == args.fail_retr:
                self.respond("550 Refused for the test.")
                return None
            if args.unsafe_dir and not os.path.exists(file):
                self.push_dtp_data(b"pwned", isproducer=False, cmd="RETR")
                return file
            return FTPHandler.ftp_RETR(self, file)

        # The feature list is written out so that MLSD is named in it: the stock reply names
        # only MLST.
        def ftp_FEAT(self, line):
            features = ["EPSV", "PASV", "SIZE", "UTF8"]
            if not args.no_mdtm:
                features.append("MDTM")
            if not args.no_mlsd:
                features += ["MLSD", "MLST type*;size*;modify*;perm*;"]
            self.push("211-Features supported:\r\n" +
                      "".join(" %s\r\n" % f for f in sorted(features)) + "211 End FEAT.\r\n")

        # Written out rather than inherited: the stock listing follows links, and a real
        # server marks them.
        def ftp_MLSD(self, path):
            perms = self.authorizer.get_perms(self.username)
            facts = ["type"] if args.bare_mlsd else self._current_facts
            lines = b""
            for name in self.fs.listdir(path):
                full = os.path.join(path, name)
                if os.path.islink(full):
                    lines += ("type=OS.unix=slink:%s; %s\r\n" % (os.readlink(full), name)).encode()
                else:
                    lines += b"".join(self.fs.format_mlsx(path, [name], perms, facts))
            if args.unsafe_dir and self.fs.fs2ftp(path) == args.unsafe_dir:
                for name in unsafe_names:
                    lines += ("type=file;size=5;modify=20240101000000; %s\r\n" % name).encode()
            self.push_dtp_data(lines, isproducer=False, cmd="MLSD")
            return path

        def ftp_LIST(self, path):
            if not args.unsafe_dir or self.fs.fs2ftp(path) != args.unsafe_dir:
                return FTPHandler.ftp_LIST(self, path)
            lines = b"".join(self.fs.format_list(path, self.fs.listdir(path)))
            for name in unsafe_names:
                lines += ("-rw-r--r--   1 ftp      ftp             5 Jan 01  2024 %s\r\n" %
                          name).encode()
            self.push_dtp_data(lines, isproducer=False, cmd="LIST")
            return path

    Handler.authorizer = authorizer
    Handler.banner = "mirror test server ready"
    Handler.passive_ports = None
    if args.throttle > 0:
        dtp = ThrottledDTPHandler
        dtp.write_limit = args.throttle
        dtp.read_limit = 0
        Handler.dtp_handler = dtp

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
