// Mounts the money-row editor behind the pass-code gate, as the home page and
// a locked page show it, for the browser tests.
import '../../src/app.css';
import { mount } from 'svelte';
import Harness from './Harness.svelte';

mount(Harness, { target: document.getElementById('harness')! });
