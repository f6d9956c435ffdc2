@echo off
rem Drop files on this script: each is decoded beside itself, x.kd into
rem x.kd.bin, complete or not at all (an existing file is kept). Then the
rem window waits, so that it shows any file that failed and why.
"%~dp0quib-pack.exe" -d -m %*
pause
