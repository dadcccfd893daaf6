"""The parts of the local release server (release_server.py)."""
