# The two entry points the README gives. Everything else lives in scripts/.
.PHONY: run test
run:
	@scripts/run.sh
test:
	@scripts/test.sh
