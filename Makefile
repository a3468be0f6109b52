# The entry points the README gives. Everything else lives in scripts/
.PHONY: run test demo package windows
run:
	@scripts/run.sh
test:
	@scripts/test.sh
demo:
	@scripts/demo.sh
package:
	@scripts/package.sh
windows:
	@scripts/windows.sh
