"""Kestrix test server: a protocol-true stand-in for the collaboration server, for tests only."""
