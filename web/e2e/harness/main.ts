// Mounts the pickers on their own page for the browser tests.
import '../../src/app.css';
import { mount } from 'svelte';
import Harness from './Harness.svelte';

mount(Harness, { target: document.getElementById('harness')! });
