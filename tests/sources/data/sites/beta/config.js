<!DOCTYPE html><html><body>Not found, here is our home page instead</body></html>
