#!/bin/sh
# quorvel-db ($QUORVEL_DB) with room for five streams: the bench's failure test.
exec "$QUORVEL_DB" "$@" --max-streams 5
